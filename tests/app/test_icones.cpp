// Pictures by asset path: raster ones read by their name's format, drawn ahead or at once alike.
#include <QImage>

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

}  // namespace
