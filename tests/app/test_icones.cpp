// Pictures by asset path: raster ones read by their name's format, drawn ahead or at once alike.
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

#include <sched.h>

#include <gtest/gtest.h>

#include "widget/icones.h"

namespace {

struct Caso {
  const char* nome;
  const char* asset;
  QSize tamanho;
  qreal escala;
};

class IconesDesenho : public ::testing::TestWithParam<Caso> {};

TEST_P(IconesDesenho, DrawnAheadGivesTheSamePictureAsDrawnAtOnce) {
  const Caso c = GetParam();
  const QString asset = QString::fromUtf8(c.asset);
  const QPixmap direta = Icones::imagem(asset, c.tamanho, c.escala);
  ASSERT_FALSE(direta.isNull());
  EXPECT_EQ(direta.size(), c.tamanho * c.escala);
  EXPECT_EQ(direta.devicePixelRatio(), c.escala);

  Icones::desenharAntes(asset, c.tamanho, c.escala);
  const QPixmap antes = Icones::imagem(asset, c.tamanho, c.escala);
  // The drawing ahead is taken once; the next asks draw again.
  const QPixmap depois = Icones::imagem(asset, c.tamanho, c.escala);
  EXPECT_EQ(antes.toImage(), direta.toImage());
  EXPECT_EQ(depois.toImage(), direta.toImage());
}

INSTANTIATE_TEST_SUITE_P(Assets, IconesDesenho,
                         ::testing::Values(Caso{"Logo", "assets/logotipo.png", QSize(300, 173), 1.0},
                                           Caso{"LogoHiDpi", "assets/logotipo.png", QSize(300, 173), 2.0},
                                           Caso{"Favicon", "assets/favicon.ico", QSize(32, 32), 1.0},
                                           Caso{"Svg", "assets/icons/fechar.svg", QSize(32, 32), 2.0}),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

// A drawing ahead that nothing takes ends with the application, not under the program's exit.
TEST(Icones, ADrawingAheadNobodyTakesDoesNotOutliveTheProgram) {
  Icones::desenharAntes(QStringLiteral("assets/logotipo_pequena.png"), QSize(40, 40));
}

TEST(Icones, AMissingPictureIsEmptyDrawnAheadOrNot) {
  const QString asset = QStringLiteral("assets/nao-existe.png");
  EXPECT_TRUE(Icones::imagem(asset, QSize(10, 10)).isNull());
  Icones::desenharAntes(asset, QSize(10, 10));
  EXPECT_TRUE(Icones::imagem(asset, QSize(10, 10)).isNull());
  EXPECT_TRUE(Icones::iconeEm(QStringLiteral("assets/icons/nao-existe.svg"), QSize(32, 32)).isNull());
}

TEST(Icones, AFixedSizeIconIsDrawnAtItsSize) {
  const QIcon icone = Icones::iconeEm(QStringLiteral("assets/icons/fechar.svg"), QSize(32, 32), 2.0);
  ASSERT_FALSE(icone.isNull());
  const QPixmap p = icone.pixmap(QSize(32, 32), 2.0);
  EXPECT_EQ(p.size(), QSize(64, 64));
  // Drawn, not blank.
  const QImage img = p.toImage();
  bool desenhado = false;
  for (int y = 0; y < img.height() && !desenhado; ++y)
    for (int x = 0; x < img.width() && !desenhado; ++x) desenhado = qAlpha(img.pixel(x, y)) != 0;
  EXPECT_TRUE(desenhado);
}

// Pictures drawn ahead run on a worker meanwhile the interface thread goes on setting up the
// process: its resources and its locale may change under the worker. A drawing ahead is as good as
// one made at once, even when the resource it came from is gone and the locale changed right after
// the call.
class IconesDeRecursoPassageiro : public ::testing::TestWithParam<Caso> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pasta.isValid());
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/passageiro\">");
    for (const char* a : {"assets/logotipo.png", "assets/icons/fechar.svg"}) {
      QFile origem(Icones::recurso(QString::fromUtf8(a)));
      ASSERT_TRUE(origem.open(QIODevice::ReadOnly)) << a;
      const QString nome = QString::fromUtf8(a).section(QLatin1Char('/'), -1);
      QFile copia(pasta.filePath(nome));
      ASSERT_TRUE(copia.open(QIODevice::WriteOnly));
      copia.write(origem.readAll());
      qrc += QStringLiteral("<file>%1</file>").arg(nome);
    }
    qrc += QStringLiteral("</qresource></RCC>");
    QFile arquivoQrc(pasta.filePath(QStringLiteral("p.qrc")));
    ASSERT_TRUE(arquivoQrc.open(QIODevice::WriteOnly));
    arquivoQrc.write(qrc.toUtf8());
    arquivoQrc.close();
    rcc = pasta.filePath(QStringLiteral("p.rcc"));
    QProcess p;
    p.start(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc"),
            {QStringLiteral("-binary"), arquivoQrc.fileName(), QStringLiteral("-o"), rcc});
    ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    ASSERT_TRUE(QResource::registerResource(rcc));
  }
  void TearDown() override {
    QLocale::setDefault(localeAntes);
    QResource::unregisterResource(rcc);
  }

  QTemporaryDir pasta;
  QString rcc;
  const QLocale localeAntes;
};

TEST_P(IconesDeRecursoPassageiro, DrawnAheadNeedsNeitherTheResourceNorTheLocaleAfterTheCall) {
  const Caso c = GetParam();
  const QString asset = QString::fromUtf8(c.asset);
  const QImage direta = Icones::imagem(asset, c.tamanho, c.escala).toImage();
  ASSERT_FALSE(direta.isNull());

  // On one processor, the caller goes on past the worker's start, as a busy machine has it.
  cpu_set_t antes;
  ASSERT_EQ(::sched_getaffinity(0, sizeof antes, &antes), 0);
  cpu_set_t um;
  CPU_ZERO(&um);
  CPU_SET(::sched_getcpu(), &um);
  ASSERT_EQ(::sched_setaffinity(0, sizeof um, &um), 0);
  Icones::desenharAntes(asset, c.tamanho, c.escala);
  const bool tirado = QResource::unregisterResource(rcc);
  ::sched_setaffinity(0, sizeof antes, &antes);
  ASSERT_TRUE(tirado);
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Back, so that imagem() finds the picture and takes what the worker drew.
  ASSERT_TRUE(QResource::registerResource(rcc));
  EXPECT_EQ(Icones::imagem(asset, c.tamanho, c.escala).toImage(), direta);
}

INSTANTIATE_TEST_SUITE_P(Assets, IconesDeRecursoPassageiro,
                         ::testing::Values(Caso{"Png", "passageiro/logotipo.png", QSize(300, 173), 1.0},
                                           Caso{"Svg", "passageiro/fechar.svg", QSize(32, 32), 2.0}),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
