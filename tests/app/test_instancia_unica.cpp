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
#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
  std::printf("%s\n", inicio == InstanciaUnica::Inicio::Primeira      ? "primeira"
                      : inicio == InstanciaUnica::Inicio::Entregue    ? "entregue"
                      : inicio == InstanciaUnica::Inicio::SemResposta ? "sem-resposta"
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
    return iniciar(pastaDeDados.path(), partida);
  }
  // A start on the data folder written as `pastaDeDados`; `ajustar` changes its environment.
  Inicio& iniciar(const QString& pastaDeDados, const QString& partida = {},
                  const std::function<void(QProcessEnvironment&)>& ajustar = {}) {
    auto i = std::make_unique<Inicio>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), execucao.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), pastaDeDados);
    if (!partida.isEmpty()) env.insert(QStringLiteral("CN_TESTE_PARTIDA"), partida);
    if (ajustar) ajustar(env);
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
  EXPECT_TRUE(b.saida.contains(QStringLiteral("sem-resposta\n"))) << b.saida.toStdString();
  EXPECT_TRUE(b.saida.contains(QStringLiteral("não respondeu"))) << b.saida.toStdString();
  ::kill(static_cast<pid_t>(a.p->processId()), SIGCONT);
}

// The holder's socket file, of the runtime folder given to the starts.
QString soqueteEm(const QString& pasta) {
  const QStringList s = QDir(pasta).entryList({QStringLiteral("cloudnorvale-*.sock")}, QDir::System);
  return s.size() == 1 ? pasta + QLatin1Char('/') + s.first() : QString();
}

// A connection to the socket at `caminho` that says nothing; -1 when none was made.
int conectar(const QString& caminho) {
  sockaddr_un e{};
  e.sun_family = AF_UNIX;
  const QByteArray c = QFile::encodeName(caminho);
  if (c.size() >= static_cast<qsizetype>(sizeof e.sun_path)) return -1;
  std::memcpy(e.sun_path, c.constData(), static_cast<std::size_t>(c.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&e), sizeof e) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A burst of the user's own connections that say nothing, more than the holder may have files
// open: it keeps its socket file and goes on listening, and the start after the burst hands over
// to it. With a limit close to what the holder already uses, each accept may find no descriptor.
struct Rajada {
  const char* nome;
  rlim_t limite;  // of open files, counted above those the holder has open when `acimaDoUsado`
  bool acimaDoUsado;
  int conexoes;
};

class InstanciaUnicaRajada : public InstanciaUnicaReal, public ::testing::WithParamInterface<Rajada> {};

TEST_P(InstanciaUnicaRajada, OSoqueteFicaEOInicioSeguinteEntrega) {
  const Rajada r = GetParam();
  Inicio& a = primeira();
  const auto abertosJa = static_cast<rlim_t>(QDir(QStringLiteral("/proc/%1/fd").arg(a.p->processId()))
                                                  .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                                  .size());
  const rlim_t n = r.acimaDoUsado ? abertosJa + r.limite : r.limite;
  const rlimit limite{n, n};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(a.p->processId()), RLIMIT_NOFILE, &limite, nullptr), 0);
  const QString soquete = soqueteEm(execucao.path());
  ASSERT_FALSE(soquete.isEmpty());
  std::vector<int> abertas;
  for (int i = 0; i < r.conexoes; ++i) {
    const int fd = conectar(soquete);
    if (fd >= 0) abertas.push_back(fd);
  }
  EXPECT_GT(abertas.size(), 0u);
  // The holder takes the burst in on its event loop; a start after it still finds the socket.
  QThread::msleep(500);
  EXPECT_TRUE(QFile::exists(soquete)) << "the burst removed the socket file";
  Inicio& b = iniciar(dados);
  ASSERT_TRUE(b.terminou());
  EXPECT_TRUE(b.saida.contains(QStringLiteral("entregue\n"))) << b.saida.toStdString();
  EXPECT_TRUE(a.esperar(QStringLiteral("mostrada\n"))) << a.saida.toStdString();
  for (const int fd : abertas) ::close(fd);
  EXPECT_TRUE(QFile::exists(soquete));
  EXPECT_EQ(a.p->state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Limites, InstanciaUnicaRajada,
                         ::testing::Values(Rajada{"MilEVinteEQuatroArquivos", 1024, false, 1100},
                                           Rajada{"QuatroDescritoresLivres", 4, true, 300}),
                         [](const ::testing::TestParamInfo<Rajada>& i) { return std::string(i.param.nome); });

// The same data folder written in other ways is one app's: a second start on it hands over.
struct Grafia {
  const char* nome;
  QString (*escrever)(const QString& pasta, const QString& outra);
};

class InstanciaUnicaGrafia : public InstanciaUnicaReal, public ::testing::WithParamInterface<Grafia> {};

TEST_P(InstanciaUnicaGrafia, OutraGrafiaDaMesmaPastaEntrega) {
  Inicio& a = primeira();
  const QString grafia = GetParam().escrever(dados.path(), outrosDados.path());
  ASSERT_FALSE(grafia.isEmpty());
  Inicio& b = iniciar(grafia);
  ASSERT_TRUE(b.terminou()) << "the second start went on";
  EXPECT_TRUE(b.saida.contains(QStringLiteral("entregue\n"))) << b.saida.toStdString();
  EXPECT_TRUE(a.esperar(QStringLiteral("mostrada\n"))) << a.saida.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Grafias, InstanciaUnicaGrafia,
    ::testing::Values(Grafia{"BarraNoFim", [](const QString& p, const QString&) { return p + QStringLiteral("/"); }},
                      Grafia{"DuasBarras", [](const QString& p, const QString&) { return p + QStringLiteral("//"); }},
                      Grafia{"PassandoPorUmaPastaIrma",
                             [](const QString& p, const QString& outra) {
                               return p + QStringLiteral("/../") + QFileInfo(outra).fileName() +
                                      QStringLiteral("/../") + QFileInfo(p).fileName();
                             }},
                      Grafia{"PorUmLink",
                             [](const QString& p, const QString& outra) {
                               const QString link = outra + QStringLiteral("/link");
                               return QFile::link(p, link) ? link : QString();
                             }}),
    [](const ::testing::TestParamInfo<Grafia>& i) { return std::string(i.param.nome); });

// No runtime folder to be had (XDG_RUNTIME_DIR unset, and Qt's fallback under the temporary folder
// taken): the lock lies in the data folder, and a second start still hands over.
struct SemExecucao {
  const char* nome;
  // Takes `caminho`, Qt's fallback runtime folder, from this user.
  bool (*tomar)(const QString& caminho);
};

class InstanciaUnicaSemExecucao : public InstanciaUnicaReal, public ::testing::WithParamInterface<SemExecucao> {};

TEST_P(InstanciaUnicaSemExecucao, OSegundoInicioEntregaPelaPastaDeDados) {
  QTemporaryDir temporaria;
  ASSERT_TRUE(temporaria.isValid());
  const passwd* eu = ::getpwuid(::geteuid());
  ASSERT_NE(eu, nullptr);
  const QString fallback = temporaria.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(eu->pw_name);
  ASSERT_TRUE(GetParam().tomar(fallback));
  const auto semExecucao = [&](QProcessEnvironment& env) {
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), temporaria.path());
  };
  Inicio& a = iniciar(dados.path(), {}, semExecucao);
  ASSERT_TRUE(a.esperar(QStringLiteral("primeira\n"))) << a.saida.toStdString();
  EXPECT_FALSE(a.saida.contains(QStringLiteral("Sem verificação"))) << a.saida.toStdString();
  Inicio& b = iniciar(dados.path(), {}, semExecucao);
  ASSERT_TRUE(b.terminou()) << "the second start went on";
  EXPECT_TRUE(b.saida.contains(QStringLiteral("entregue\n"))) << b.saida.toStdString();
  EXPECT_TRUE(a.esperar(QStringLiteral("mostrada\n"))) << a.saida.toStdString();
  // Owner-only, inside the data folder.
  const QString pasta = dados.path() + QStringLiteral("/cloudnorvale/execucao");
  EXPECT_FALSE(soqueteEm(pasta).isEmpty()) << pasta.toStdString();
  EXPECT_EQ(QFileInfo(pasta).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

INSTANTIATE_TEST_SUITE_P(
    Ocupacoes, InstanciaUnicaSemExecucao,
    ::testing::Values(SemExecucao{"DeOutroUsuario",
                                  [](const QString& c) {
                                    // As root, a folder given to another user; otherwise a
                                    // link to the root folder, which is root's.
                                    if (::geteuid() != 0) return QFile::link(QStringLiteral("/"), c);
                                    const QByteArray p = QFile::encodeName(c);
                                    return ::mkdir(p.constData(), 0700) == 0 && ::chown(p.constData(), 65534, 65534) == 0;
                                  }},
                      SemExecucao{"UmArquivo",
                                  [](const QString& c) {
                                    QFile f(c);
                                    return f.open(QIODevice::WriteOnly);
                                  }}),
    [](const ::testing::TestParamInfo<SemExecucao>& i) { return std::string(i.param.nome); });

}  // namespace
