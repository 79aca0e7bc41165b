// The real program on the test session's display, with its real keyring, against the fake web
// service answering hostile bodies: the app reads them as unusable answers and keeps running, and
// its window keeps answering while it reads them. And its downloads: a large signed installer,
// one sent compressed, one cut short by the app's end, ones that do not fit on the disk.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include <signal.h>
#include <zlib.h>

#include "fake_web_service.h"
#include "memoria_processo.h"
#include "signing_fixture.h"
#include "sonda_janela.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The bytes the interface thread (the process's first, task <pid>) moved through its reads and writes, of files and sockets alike.
qint64 ioDaJanela(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/task/%1/io").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  qint64 bytes = 0;
  for (const QByteArray& linha : f.readAll().split('\n')) {
    if (linha.startsWith("rchar:") || linha.startsWith("wchar:")) bytes += linha.mid(6).trimmed().toLongLong();
  }
  return bytes;
}

// `dados` gzip-encoded, as a server sends a body with "Content-Encoding: gzip".
std::string gzip(const std::string& dados) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string saida(deflateBound(&z, static_cast<uLong>(dados.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  z.next_out = reinterpret_cast<Bytef*>(saida.data());
  z.avail_out = static_cast<uInt>(saida.size());
  const int r = deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END ? saida : std::string();
}

std::string aninhado(int niveis) {
  return std::string(static_cast<std::size_t>(niveis), '[') + std::string(static_cast<std::size_t>(niveis), ']');
}

class AppRespostasHostis : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_home.isValid());
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the display of scripts/with-session.sh";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "needs the keyring of scripts/with-session.sh";
  }
  void TearDown() override {
    if (_app.state() == QProcess::NotRunning) return;
    _app.terminate();
    if (!_app.waitForFinished(5000)) {
      _app.kill();
      _app.waitForFinished(5000);
    }
  }

  // `extras` join the environment; `antes` (a command and its arguments) runs the program.
  void start(const QProcessEnvironment& extras = {}, const QStringList& antes = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("CLOUDNORVALE_API_URL"), QString::fromStdString(_servico.baseUrl()));
    // Room for a whole installer on a busy machine: the deadline would end it before it failed as
    // the test means it to.
    env.insert(QStringLiteral("CLOUDNORVALE_HTTP_TIMEOUT_MS"), QStringLiteral("300000"));
    env.insert(QStringLiteral("CLOUDNORVALE_PRIVATE_DIR"), privada());
    for (const QString& k : extras.keys()) env.insert(k, extras.value(k));
    _app.setProcessEnvironment(env);
    _app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList comando = antes;
    // CLOUDNORVALE_TEST_PROGRAM names another build to run (an older one, to see a test fail on it).
    comando << qEnvironmentVariable("CLOUDNORVALE_TEST_PROGRAM", QStringLiteral(CLOUDNORVALE_BIN))
            << QStringLiteral("--ativalog");
    _app.start(comando.takeFirst(), comando);
    ASSERT_TRUE(_app.waitForStarted(10000));
    _pid = _app.processId();
  }

  QString privada() const { return _home.path() + QStringLiteral("/privada"); }

  QString log() const {
    QFile f(_home.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Waits at most 30 s for the log to hold `texto` while the program runs.
  bool logHolds(const QString& texto) {
    for (int i = 0; i < 600; ++i) {
      if (log().contains(texto)) return true;
      // The wait also lets the process object notice an exit.
      if (_app.waitForFinished(50) || _app.state() == QProcess::NotRunning) return log().contains(texto);
    }
    return false;
  }

  // How the window answered pings from its first appearance until `terminou` held and `depois` more
  // had passed (at most `limite` in all): the longest wait (a ping without an answer counts as the
  // time it waited), and the most processor time the interface thread spent while one ping waited.
  // A busy machine stretches the first and not the second: that is the program's own work.
  struct Esperas {
    std::chrono::milliseconds maior{0};
    std::chrono::milliseconds trabalho{0};
  };
  Esperas maiorEspera(const std::function<bool()>& terminou, std::chrono::milliseconds depois,
                      std::chrono::milliseconds limite) {
    using namespace std::chrono_literals;
    SondaJanela sonda;
    EXPECT_TRUE(sonda.conectada());
    QElapsedTimer total;
    total.start();
    xcb_window_t janela = 0;
    while (janela == 0 && total.elapsed() < limite.count() && _app.state() == QProcess::Running) {
      janela = sonda.janelaDe(static_cast<pid_t>(_app.processId()));
      if (janela == 0) _app.waitForFinished(20);
    }
    EXPECT_NE(janela, 0u) << "the app showed no window";
    Esperas esperas;
    std::optional<qint64> fim;
    _pings = 0;
    while (janela != 0 && total.elapsed() < limite.count() && _app.state() == QProcess::Running) {
      const SondaJanela::Resposta r = sonda.pingarMedindo(janela, static_cast<pid_t>(_pid), 10s);
      esperas.maior = std::max(esperas.maior, r.espera.value_or(10s));
      esperas.trabalho = std::max(esperas.trabalho, r.trabalho);
      ++_pings;
      if (!fim && terminou()) fim = total.elapsed() + depois.count();
      if (fim && total.elapsed() >= *fim) break;
      _app.waitForFinished(20);  // pace the pings; also notices an exit
    }
    EXPECT_TRUE(fim.has_value()) << "did not finish within " << limite.count() << " ms";
    RecordProperty("maior_espera_ms", static_cast<int>(esperas.maior.count()));
    RecordProperty("maior_trabalho_ms", static_cast<int>(esperas.trabalho.count()));
    return esperas;
  }

  // Offers version 9.9.9 with an installer of `tamanho` bytes, sent with its length or in chunks,
  // and runs the app until the update has failed (no trust anchors in a test build): gives the
  // longest ping of the window meanwhile; `_picoAntes` and `_picoDepois` the process's peak
  // memory when the download was asked and at the end.
  void oferecerVersao() {
    fake::ScriptedAnswer versao;
    versao.body = R"({"sucesso":true,"objeto":{"numeroVersao":"9.9.9","urlDownload":"http://127.0.0.1:)" +
                  std::to_string(_servico.port()) + R"(/arquivos/instalador.exe"}})";
    _servico.script("POST", "Servidor/VerificaVersaoCloud", versao);
  }
  // The figures when the installer was asked for are taken as the service answers.
  void medirNoPedido() {
    _servico.respondWith([this](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
      if (r.path == "/arquivos/instalador.exe") medirPedido();
      return std::nullopt;
    });
  }
  void medirPedido() {
    _picoAntes = memoriaDe(_pid, "VmHWM");
    _ioAntes = ioDaJanela(_pid);
  }
  // Trust anchors of a CA made for the test; gives the environment that points the app to them.
  QProcessEnvironment comAncoras(const fake::TestCertificate& ca) {
    const QString arquivo = _home.path() + QStringLiteral("/anchors.pem");
    QFile f(arquivo);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(ca.pem()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("CLOUDNORVALE_TRUST_ANCHORS"), arquivo);
    return env;
  }
  // An installer that notes its run in `marcador`, `tamanho` bytes long: a comment of letters in
  // no order fills it, so that it compresses about as a program does (to half; a body that shrinks
  // a thousandfold is refused by the client as a decompression bomb).
  static std::string instaladorDe(qint64 tamanho, const QString& marcador) {
    std::string corpo = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + marcador.toStdString() + "'\nexit 0\n#";
    std::minstd_rand aleatorio(47);
    const std::size_t inicio = corpo.size();
    corpo.resize(static_cast<std::size_t>(tamanho) - 1);
    for (std::size_t i = inicio; i < corpo.size(); ++i) corpo[i] = static_cast<char>('a' + aleatorio() % 16);
    return corpo + "\n";
  }
  // What the private folder holds, seen from the file system root `raiz` (another mount
  // namespace's, as /proc/<pid>/root).
  QStringList restosPrivados(const QString& raiz = QString()) const {
    QStringList restos;
    const QString pasta = raiz + privada();
    QDirIterator it(pasta, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) restos << QDir(pasta).relativeFilePath(it.next());
    restos.sort();
    return restos;
  }

  // No ping waited for more than a fifth of a second of the interface thread's own work.
  void conferirEspera(const Esperas& esperas) {
    if (!kMedidasSaoDoPrograma) return;
    EXPECT_LT(esperas.trabalho.count(), 200)
        << "a ping waited for " << esperas.trabalho.count() << " ms of the interface thread's work (longest wait "
        << esperas.maior.count() << " ms, " << _pings << " pings)";
  }

  // The installer's bytes went to its file through other threads than the interface's: it read
  // and wrote less than 8 MiB from the download's request on.
  void conferirFioDoDownload() {
    EXPECT_GT(_ioAntes.load(), 0);
    EXPECT_LT(_ioDepois - _ioAntes, 8 * kMiB) << "the interface thread moved " << (_ioDepois - _ioAntes) / kMiB
                                               << " MiB while the installer arrived";
  }

  // The app's peak memory grew by less than 32 MiB since the installer was asked for.
  void conferirPico() {
    EXPECT_GT(_picoAntes.load(), 0);
    if (!kMedidasSaoDoPrograma) return;
    EXPECT_LT(_picoDepois - _picoAntes, 32 * kMiB)
        << "peak " << _picoDepois / kMiB << " MiB, " << _picoAntes / kMiB << " MiB when the download began";
  }

  Esperas atualizar(qint64 tamanho, bool emPedacos) {
    using namespace std::chrono_literals;
    oferecerVersao();
    fake::ScriptedAnswer instalador;
    instalador.contentType = "application/octet-stream";
    instalador.body = std::string(static_cast<std::size_t>(tamanho), 'i');
    instalador.chunked = emPedacos;
    _servico.script("GET", "/arquivos/instalador.exe", instalador);
    medirNoPedido();
    start();
    const auto maior = maiorEspera(
        [this] {
          return !_servico.requestsTo("/arquivos/instalador.exe").empty() &&
                 log().contains(QStringLiteral("Problema ao baixar atualização"));
        },
        1s, 600s);
    medirFim();
    return maior;
  }
  void medirFim() {
    _picoDepois = memoriaDe(_pid, "VmHWM");
    _ioDepois = ioDaJanela(_pid);
    RecordProperty("pico_antes_MiB", static_cast<int>(_picoAntes / kMiB));
    RecordProperty("pico_depois_MiB", static_cast<int>(_picoDepois / kMiB));
    RecordProperty("io_janela_MiB", static_cast<int>((_ioDepois - _ioAntes) / kMiB));
  }

  QTemporaryDir _home;
  fake::FakeWebService _servico;
  int _pings = 0;
  std::atomic<qint64> _pid{0};
  std::atomic<qint64> _picoAntes{0};
  qint64 _picoDepois = 0;
  std::atomic<qint64> _ioAntes{0};
  qint64 _ioDepois = 0;
  QProcess _app;
};

TEST_F(AppRespostasHostis, ADeepAnswerToTheVersionChecksLeavesTheAppRunning) {
  // The answer seen in the field: 200 KB, 100,000 levels under "sucesso".
  fake::ScriptedAnswer fundo;
  fundo.body = R"({"sucesso":)" + aninhado(100000) + "}";
  _servico.script("POST", "Servidor/VerificaVersaoCloud", fundo);
  _servico.script("POST", "Servidor/VerificaVersaoAtivaCloud", fundo);
  start();

  // The version check reads the answer as none and says so; the start-up goes on.
  EXPECT_TRUE(logHolds(QStringLiteral("Problema ao baixar atualização"))) << log().toStdString();
  EXPECT_FALSE(_servico.requestsTo("Servidor/VerificaVersaoAtivaCloud").empty());
  EXPECT_FALSE(_app.waitForFinished(3000)) << "exit " << _app.exitCode() << ", status " << _app.exitStatus();
  EXPECT_EQ(_app.state(), QProcess::Running);
}

TEST_F(AppRespostasHostis, AnswersOfManyEmptyObjectsToTheVersionChecksLeaveTheWindowAnswering) {
  using namespace std::chrono_literals;
  // 8 MiB, the largest answer read: millions of values, each its own allocation.
  constexpr std::size_t kTamanho = 8 * 1024 * 1024;
  fake::ScriptedAnswer vazios;
  vazios.body = "[{}";
  while (vazios.body.size() + 4 <= kTamanho) vazios.body += ",{}";
  vazios.body += "]";
  _servico.script("POST", "Servidor/VerificaVersaoCloud", vazios);
  _servico.script("POST", "Servidor/VerificaVersaoAtivaCloud", vazios);
  start();

  // Pinged until both answers were sent and the first one read (its failure is logged), then 3 s
  // more, the time left for the second one.
  const auto maior = maiorEspera(
      [this] {
        return !_servico.requestsTo("Servidor/VerificaVersaoAtivaCloud").empty() &&
               log().contains(QStringLiteral("Problema ao baixar atualização"));
      },
      3s, 60s);
  conferirEspera(maior);
  EXPECT_EQ(_app.state(), QProcess::Running);
}

// An installer near the download bound, and one past it sent in chunks with no length: each goes
// to its file as it arrives (or is refused), so the app's memory grows by far less than the body.
TEST_F(AppRespostasHostis, ALargeInstallerGoesToItsFileAsItArrives) {
  const auto maior = atualizar(255 * kMiB, false);
  ASSERT_FALSE(_servico.requestsTo("/arquivos/instalador.exe").empty());
  conferirPico();
  conferirFioDoDownload();
  conferirEspera(maior);
  // Nothing that failed the check stays in the private folder.
  EXPECT_TRUE(QDir(privada()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
      << QDir(privada()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString();
  EXPECT_EQ(_app.state(), QProcess::Running);
}

TEST_F(AppRespostasHostis, AChunkedInstallerPastTheBoundIsRefusedAsItArrives) {
  const auto maior = atualizar(300 * kMiB, true);
  ASSERT_FALSE(_servico.requestsTo("/arquivos/instalador.exe").empty());
  conferirPico();
  conferirFioDoDownload();
  conferirEspera(maior);
  EXPECT_TRUE(QDir(privada()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(_app.state(), QProcess::Running);
}

// A valid signed installer of 128 MiB: its check streams the program from the downloaded
// envelope to its own file, so the app's memory grows by a fixed amount, not by the program's size.
TEST_F(AppRespostasHostis, AValidSignedInstallerIsCheckedAndWrittenInAFixedAmountOfMemory) {
  using namespace std::chrono_literals;
  const fake::TestCertificate ca("CloudNorvale Test CA");
  const fake::TestCertificate assinante("CloudNorvale Test Signer", ca, fake::TestCertificate::Uso::Codigo);
  const QString marcador = _home.path() + QStringLiteral("/instalou");
  // Under a sanitizer the bound is not checked: a smaller installer shows the rest in its time.
  constexpr qint64 kTamanho = kMedidasSaoDoPrograma ? 128 * kMiB : 16 * kMiB;
  oferecerVersao();
  fake::ScriptedAnswer instalador;
  instalador.contentType = "application/octet-stream";
  instalador.body = fake::assinar(assinante, instaladorDe(kTamanho, marcador));
  _servico.script("GET", "/arquivos/instalador.exe", instalador);
  medirNoPedido();
  start(comAncoras(ca));
  const auto maior = maiorEspera([&] { return QFile::exists(marcador) && restosPrivados().isEmpty(); }, 1s, 600s);
  medirFim();
  QFile ran(marcador);
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly)) << log().toStdString();
  EXPECT_EQ(ran.readAll(), QByteArray("/VERYSILENT\n"));
  EXPECT_FALSE(log().contains(QStringLiteral("Problema ao baixar atualização")));
  conferirPico();
  conferirFioDoDownload();
  conferirEspera(maior);
  EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(' ').toStdString();
}

// A signed installer sent gzip-encoded to a client that accepts that, as a server or a proxy before
// it may do, and then sent plain: the encoded one costs the app no more than the plain one.
TEST_F(AppRespostasHostis, AGzipEncodedInstallerCostsWhatAPlainOneCosts) {
  const fake::TestCertificate ca("CloudNorvale Test CA");
  const fake::TestCertificate assinante("CloudNorvale Test Signer", ca, fake::TestCertificate::Uso::Codigo);
  const QString marcador = _home.path() + QStringLiteral("/instalou");
  constexpr qint64 kTamanho = kMedidasSaoDoPrograma ? 200 * kMiB : 16 * kMiB;
  const auto envelope = std::make_shared<const std::string>(fake::assinar(assinante, instaladorDe(kTamanho, marcador)));
  const auto comprimido = std::make_shared<const std::string>(gzip(*envelope));
  ASSERT_FALSE(comprimido->empty());
  oferecerVersao();
  std::atomic<bool> emGzip{false};
  std::atomic<bool> enviouGzip{false};
  // The service's thread answers with its own references to the bodies: the test's end frees them
  // while that thread may still be taking its copy.
  _servico.respondWith([&, envelope, comprimido](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
    if (r.path != "/arquivos/instalador.exe") return std::nullopt;
    medirPedido();
    fake::ScriptedAnswer a;
    a.contentType = "application/octet-stream";
    if (emGzip && r.header("accept-encoding").find("gzip") != std::string::npos) {
      a.body = *comprimido;
      a.contentEncoding = "gzip";
      enviouGzip = true;
    } else {
      a.body = *envelope;
    }
    return a;
  });
  // Gives the app's peak memory once the installer ran and its files are gone.
  const auto instalar = [&](bool gzipSeAceito) -> qint64 {
    emGzip = gzipSeAceito;
    QFile::remove(marcador);
    start(comAncoras(ca));
    QElapsedTimer espera;
    espera.start();
    while (!(QFile::exists(marcador) && restosPrivados().isEmpty()) && espera.elapsed() < 600000 &&
           !_app.waitForFinished(50)) {
    }
    const qint64 pico = memoriaDe(_pid, "VmHWM");
    EXPECT_TRUE(QFile::exists(marcador)) << log().toStdString();
    EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(' ').toStdString();
    TearDown();
    return pico;
  };
  const qint64 plano = instalar(false);
  const qint64 codificado = instalar(true);
  RecordProperty("pico_plano_MiB", static_cast<int>(plano / kMiB));
  RecordProperty("pico_gzip_MiB", static_cast<int>(codificado / kMiB));
  RecordProperty("enviado_em_gzip", enviouGzip ? 1 : 0);
  ASSERT_GT(plano, 0);
  if (!kMedidasSaoDoPrograma) return;
  EXPECT_LE(codificado - plano, 40 * 1000 * 1000)
      << "peak " << codificado / kMiB << " MiB against " << plano / kMiB << " MiB for the plain installer"
      << (enviouGzip ? " (sent gzip-encoded)" : "");
}

// The private folder on a memory disk too small for the download, and on one with room for the
// download and not for the program as well: the write fails, and is said to have failed with the
// system's reason, not as no answer or a bad signature; nothing is left on that disk.
TEST_F(AppRespostasHostis, AnInstallerThatDoesNotFitIsReportedAsNotSaved) {
  const fake::TestCertificate ca("CloudNorvale Test CA");
  const fake::TestCertificate assinante("CloudNorvale Test Signer", ca, fake::TestCertificate::Uso::Codigo);
  const QString marcador = _home.path() + QStringLiteral("/instalou");
  oferecerVersao();
  fake::ScriptedAnswer instalador;
  instalador.contentType = "application/octet-stream";
  instalador.body = fake::assinar(assinante, instaladorDe(32 * kMiB, marcador));
  _servico.script("GET", "/arquivos/instalador.exe", instalador);
  ASSERT_TRUE(QDir().mkpath(privada()));
  struct Caso {
    const char* naoCabe;
    const char* disco;
  };
  for (const Caso& caso : {Caso{"the download", "16m"}, Caso{"the program", "48m"}}) {
    SCOPED_TRACE(caso.naoCabe);
    _servico.clearRequests();
    QFile::remove(_home.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    // A memory disk of the program's own, in a mount namespace of its own: it goes with it.
    start(comAncoras(ca),
          {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
           QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
           QStringLiteral("mount -t tmpfs -o size=%1,mode=0700 tmpfs \"$0\" && exec \"$@\"").arg(caso.disco),
           privada()});
    ASSERT_TRUE(logHolds(QStringLiteral("Problema ao baixar atualização"))) << log().toStdString();
    const QString texto = log();
    EXPECT_FALSE(_servico.requestsTo("/arquivos/instalador.exe").empty());
    EXPECT_TRUE(texto.contains(QStringLiteral("Erro ao gravar arquivo de instalação"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("No space left on device"))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("sem resposta"))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("assinatura recusada"))) << texto.toStdString();
    EXPECT_FALSE(QFile::exists(marcador));
    ASSERT_EQ(_app.state(), QProcess::Running);
    const QString raiz = QStringLiteral("/proc/%1/root").arg(_app.processId());
    EXPECT_TRUE(QDir(raiz + privada()).exists());
    EXPECT_TRUE(restosPrivados(raiz).isEmpty()) << restosPrivados(raiz).join(' ').toStdString();
    TearDown();
  }
}

// The app killed while an installer arrives: at its next start it removes that download and any
// program copy left, and nothing else of its private folder.
TEST_F(AppRespostasHostis, WhatAKilledRunLeftOfItsDownloadsGoesAtTheNextStart) {
  using namespace std::chrono_literals;
  oferecerVersao();
  fake::ScriptedAnswer instalador;
  instalador.contentType = "application/octet-stream";
  instalador.body = std::string(1024 * 1024, 'i');
  instalador.dripInterval = 1ms;
  _servico.script("GET", "/arquivos/instalador.exe", instalador);
  QProcessEnvironment prazoLongo;
  prazoLongo.insert(QStringLiteral("CLOUDNORVALE_HTTP_TIMEOUT_MS"), QStringLiteral("120000"));
  start(prazoLongo);
  const auto baixando = [this] {
    return restosPrivados().filter(QRegularExpression(QStringLiteral("^recebido-[^/]+/CloudNorvale9_9_9\\.exe$")));
  };
  QElapsedTimer espera;
  espera.start();
  while (baixando().isEmpty() && espera.elapsed() < 30000 && !_app.waitForFinished(20)) {
  }
  const QStringList recebido = baixando();
  ASSERT_EQ(recebido.size(), 1) << restosPrivados().join(' ').toStdString();
  ::kill(static_cast<pid_t>(_app.processId()), SIGKILL);
  ASSERT_TRUE(_app.waitForFinished(10000));

  // Beside it: a program copy left by a run killed while it ran, and what is not the app's.
  const QDir pasta(privada());
  ASSERT_TRUE(pasta.mkpath(QStringLiteral("programa-abc123")));
  QFile copia(privada() + QStringLiteral("/programa-abc123/CloudNorvale_joao.exe"));
  ASSERT_TRUE(copia.open(QIODevice::WriteOnly));
  copia.write("#!/bin/sh\n");
  copia.close();
  QTemporaryDir fora;
  QFile deFora(fora.path() + QStringLiteral("/guardado"));
  ASSERT_TRUE(deFora.open(QIODevice::WriteOnly));
  deFora.close();
  ASSERT_TRUE(QFile::link(fora.path(), privada() + QStringLiteral("/recebido-link00")));
  ASSERT_TRUE(pasta.mkpath(QStringLiteral("outra-coisa")));
  QFile nota(privada() + QStringLiteral("/nota.txt"));
  ASSERT_TRUE(nota.open(QIODevice::WriteOnly));
  nota.close();

  _servico.script("POST", "Servidor/VerificaVersaoCloud", fake::ScriptedAnswer{});
  start();
  const QStringList esperados{QStringLiteral("nota.txt"), QStringLiteral("outra-coisa"),
                              QStringLiteral("recebido-link00")};
  espera.restart();
  while (restosPrivados() != esperados && espera.elapsed() < 30000 && !_app.waitForFinished(20)) {
  }
  EXPECT_EQ(restosPrivados().join(' ').toStdString(), esperados.join(' ').toStdString())
      << "left before: " << recebido.join(' ').toStdString();
  EXPECT_TRUE(QFile::exists(fora.path() + QStringLiteral("/guardado")));
  EXPECT_EQ(_app.state(), QProcess::Running);
}

}  // namespace
