// One app per user and data folder, with real processes: each start is a child of this test
// program that takes the lock or hands over, in a runtime folder and a data folder of the test's.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/instancia_unica.h"

namespace {

// Run only as a child of the tests below: one start, which says how it went and, while it holds
// the lock, each time it is asked to show itself.
TEST(InstanciaFilha, DISABLED_Assumir) {
  // Given a starting line, all the children start from it together.
  if (const QString partida = qEnvironmentVariable("CN_TESTE_PARTIDA"); !partida.isEmpty()) {
    std::printf("pronta\n");
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(partida) && t.elapsed() < 60000) QThread::usleep(200);
  }
  const auto inicio = InstanciaUnica::assumir([] {
    std::printf("mostrada\n");
    std::fflush(stdout);
  });
  std::printf("%s\n", inicio == InstanciaUnica::Inicio::Primeira   ? "primeira"
                      : inicio == InstanciaUnica::Inicio::Entregue ? "entregue"
                                                                   : "sem-pasta");
  std::fflush(stdout);
  if (inicio != InstanciaUnica::Inicio::Primeira) return;
  // Held until the test ends it; never longer than this.
  QTimer::singleShot(120000, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

class InstanciaUnicaReal : public ::testing::Test {
 protected:
  struct Inicio {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    QString saida;
    // Reads what the child wrote until `texto` is there (or the child ended).
    bool esperar(const QString& texto) {
      QElapsedTimer t;
      t.start();
      while (!saida.contains(texto) && t.elapsed() < 60000) {
        if (p->state() == QProcess::NotRunning && p->bytesAvailable() == 0) break;
        p->waitForReadyRead(100);
        saida += QString::fromUtf8(p->readAll());
      }
      return saida.contains(texto);
    }
    bool terminou() {
      const bool ok = p->state() == QProcess::NotRunning || p->waitForFinished(60000);
      saida += QString::fromUtf8(p->readAll());
      return ok;
    }
  };

  void SetUp() override {
    ASSERT_TRUE(execucao.isValid() && dados.isValid() && outrosDados.isValid());
    ASSERT_TRUE(QFile::setPermissions(execucao.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner));
  }
  void TearDown() override {
    for (auto& i : inicios) {
      if (i->p->state() == QProcess::NotRunning) continue;
      ::kill(static_cast<pid_t>(i->p->processId()), SIGCONT);
      i->p->kill();
      i->p->waitForFinished(5000);
    }
  }

  Inicio& iniciar(const QTemporaryDir& pastaDeDados, const QString& partida = {}) {
    auto i = std::make_unique<Inicio>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), execucao.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), pastaDeDados.path());
    if (!partida.isEmpty()) env.insert(QStringLiteral("CN_TESTE_PARTIDA"), partida);
    i->p->setProcessEnvironment(env);
    i->p->setProcessChannelMode(QProcess::MergedChannels);
    i->p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_also_run_disabled_tests"),
                                                          QStringLiteral("--gtest_filter=InstanciaFilha.*")});
    inicios.push_back(std::move(i));
    return *inicios.back();
  }
  Inicio& primeira() {
    Inicio& a = iniciar(dados);
    EXPECT_TRUE(a.esperar(QStringLiteral("primeira\n"))) << a.saida.toStdString();
    return a;
  }

  QTemporaryDir execucao;
  QTemporaryDir dados;
  QTemporaryDir outrosDados;
  std::vector<std::unique_ptr<Inicio>> inicios;
};

// A second start on the same data hands over and ends; the first is asked to show itself. A start
// given other data is an app of its own.
TEST_F(InstanciaUnicaReal, OSegundoInicioEntregaAoPrimeiroEAcaba) {
  Inicio& a = primeira();
  Inicio& b = iniciar(dados);
  ASSERT_TRUE(b.terminou()) << "the second start went on";
  EXPECT_TRUE(b.saida.contains(QStringLiteral("entregue\n"))) << b.saida.toStdString();
  EXPECT_TRUE(b.saida.contains(QStringLiteral("a janela aberta foi mostrada"))) << b.saida.toStdString();
  EXPECT_TRUE(a.esperar(QStringLiteral("mostrada\n"))) << a.saida.toStdString();
  Inicio& c = iniciar(outrosDados);
  EXPECT_TRUE(c.esperar(QStringLiteral("primeira\n"))) << c.saida.toStdString();
}

// Starts made at the same moment: exactly one takes the data, the others hand over to it.
TEST_F(InstanciaUnicaReal, DeVariosAoMesmoTempoSoUmFica) {
  constexpr int kInicios = 6;
  const QString partida = outrosDados.filePath(QStringLiteral("partida"));
  for (int i = 0; i < kInicios; ++i) iniciar(dados, partida);
  for (auto& i : inicios) ASSERT_TRUE(i->esperar(QStringLiteral("pronta\n"))) << i->saida.toStdString();
  QFile(partida).open(QIODevice::WriteOnly);
  int primeiras = 0;
  int entregues = 0;
  for (auto& i : inicios) {
    // The one that stays says so and runs on; the others end.
    if (i->esperar(QStringLiteral("primeira\n"))) {
      ++primeiras;
    } else {
      ASSERT_TRUE(i->terminou());
      entregues += i->saida.contains(QStringLiteral("entregue\n")) ? 1 : 0;
    }
  }
  EXPECT_EQ(primeiras, 1);
  EXPECT_EQ(entregues, kInicios - 1);
}

// A first app killed leaves its socket file behind: the next start takes the data all the same,
// and the one after it hands over to that one.
TEST_F(InstanciaUnicaReal, UmPrimeiroMortoNaoSeguraOProximo) {
  Inicio& a = primeira();
  a.p->kill();
  ASSERT_TRUE(a.terminou());
  ASSERT_FALSE(QDir(execucao.path()).entryList({QStringLiteral("cloudnorvale-*.sock")}, QDir::System).isEmpty())
      << "no socket file left behind to try the next start with";
  Inicio& b = primeira();
  Inicio& c = iniciar(dados);
  ASSERT_TRUE(c.terminou());
  EXPECT_TRUE(c.saida.contains(QStringLiteral("a janela aberta foi mostrada"))) << c.saida.toStdString();
  EXPECT_TRUE(b.esperar(QStringLiteral("mostrada\n"))) << b.saida.toStdString();
}

// A first app that does not answer (stopped) is not waited for past the bound, and the second
// start still does not go on as an app of its own.
TEST_F(InstanciaUnicaReal, UmPrimeiroQueNaoRespondeNaoDeixaOSegundoSeguir) {
  Inicio& a = primeira();
  ASSERT_EQ(::kill(static_cast<pid_t>(a.p->processId()), SIGSTOP), 0);
  Inicio& b = iniciar(dados);
  ASSERT_TRUE(b.terminou()) << "the second start waited on a holder that does not answer";
  EXPECT_TRUE(b.saida.contains(QStringLiteral("entregue\n"))) << b.saida.toStdString();
  EXPECT_TRUE(b.saida.contains(QStringLiteral("não respondeu"))) << b.saida.toStdString();
  ::kill(static_cast<pid_t>(a.p->processId()), SIGCONT);
}

}  // namespace
