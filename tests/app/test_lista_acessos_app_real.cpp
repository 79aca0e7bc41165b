// The accesses list of the real program on an X server of its own (1366 x 768, as a small laptop
// screen), with twelve accesses kept in the session's real keyring and checked with the fake web
// service: the list opened, scrolled to its end and pointed into by the X server's own pointer
// stays as it is while the link-quality worker notifies every second, and a click there picks
// the access shown under the pointer.
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "memory_secure_store.h"
#include "platform/credential_store.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "routes/device_authenticator.h"
#include "xvfb_proprio.h"

// Xlib last: its macros (Bool, Status, None ...) would break the Qt headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Bool
#undef Status
#undef None
#undef Unsorted
#undef CursorShape

namespace {

constexpr int kAcessos = 12;

QString endereco(int i) { return QStringLiteral("127.0.0.%1").arg(100 + i); }

QByteArray dadosConexao() {
  QJsonArray acessos;
  for (int i = 1; i <= kAcessos; ++i) {
    acessos.append(QJsonObject{
        {"Id", QString::number(i)},
        {"Selecionado", i == 1},
        {"NomeUsuario", QStringLiteral("usuario%1").arg(i, 2, 10, QLatin1Char('0'))},
        {"Fantasia", QStringLiteral("Cliente %1").arg(i)},
        {"Documento", "11222333000181"},
        {"Conta", QStringLiteral("conta-%1").arg(i)},
        {"Chaves", QJsonObject{{"Token", "token-local"}}},
        {"Credenciais", QJsonObject{{"Endereco", endereco(i)}, {"Dominio", ""}, {"Usuario", "usuario"},
                                    {"Senha", "senha-local"}, {"PortaExterna", 3389}}},
        {"Aplicacoes", QJsonArray{}},
        {"Tecnologia", 0}});
  }
  const QString validade = QDateTime::currentDateTime().addDays(30).toString(Qt::ISODate);
  return QJsonDocument(QJsonObject{{"Validade", validade}, {"Acessos", acessos}}).toJson(QJsonDocument::Compact);
}

// An X server of the test's own, and the pointer and pictures of its screen through XTEST.
class ServidorX {
 public:
  ServidorX() : _xvfb(QStringLiteral("1366x768x24")) {
    if (!_xvfb.display().isEmpty()) _d = XOpenDisplay(_xvfb.display().toLatin1().constData());
  }
  ~ServidorX() {
    if (_d != nullptr) XCloseDisplay(_d);
  }
  bool pronto() const { return _d != nullptr; }
  const QString& nome() const { return _xvfb.display(); }

  QImage captura(const QRect& r) {
    XImage* x = XGetImage(_d, DefaultRootWindow(_d), r.x(), r.y(), r.width(), r.height(), AllPlanes, ZPixmap);
    if (x == nullptr) return {};
    QImage img(r.size(), QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y) {
      for (int xx = 0; xx < r.width(); ++xx) img.setPixel(xx, y, 0xFF000000u | (XGetPixel(x, xx, y) & 0xFFFFFFu));
    }
    XDestroyImage(x);
    return img;
  }
  QColor cor(QPoint p) { return captura(QRect(p, QSize(1, 1))).pixelColor(0, 0); }
  void mover(QPoint p) {
    XTestFakeMotionEvent(_d, -1, p.x(), p.y(), CurrentTime);
    XSync(_d, False);
  }
  void botao(unsigned int b) {
    XTestFakeButtonEvent(_d, b, True, CurrentTime);
    XTestFakeButtonEvent(_d, b, False, CurrentTime);
    XSync(_d, False);
  }
  // The top-left corner of the one mapped top-level window of `tamanho`, when there is one.
  std::optional<QPoint> janela(QSize tamanho) {
    Window raiz = 0, pai = 0;
    Window* filhos = nullptr;
    unsigned int n = 0;
    if (XQueryTree(_d, DefaultRootWindow(_d), &raiz, &pai, &filhos, &n) == 0) return std::nullopt;
    std::optional<QPoint> r;
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(_d, filhos[i], &a) == 0 || a.map_state != IsViewable) continue;
      if (a.width == tamanho.width() && a.height == tamanho.height()) r = QPoint(a.x, a.y);
    }
    if (filhos != nullptr) XFree(filhos);
    return r;
  }

 private:
  XvfbProprio _xvfb;
  Display* _d = nullptr;
};

// Waits, at most `ms`, until `pronto` holds; keeps the test's own event loop turning.
bool esperar(const std::function<bool()>& pronto, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(50);
  }
  return true;
}

class ListaRealDeAcessos : public ::testing::Test {
 public:
  void TearDown() override {
    encerrar();
    KeychainSecureStore store;
    for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken})
      aguardar(store.remove(QString::fromUtf8(chave)));
    for (int i = 1; i <= kAcessos; ++i) aguardar(CredentialStore::padrao().remove(QStringLiteral("TERMSRV/") + endereco(i)));
  }
  // Ends the program (before its X server goes).
  void encerrar() {
    if (_app.state() != QProcess::NotRunning) {
      _app.terminate();
      if (!_app.waitForFinished(5000)) {
        _app.kill();
        _app.waitForFinished(5000);
      }
    }
  }

 protected:
  QTemporaryDir _home;
  QProcess _app;
};

TEST_F(ListaRealDeAcessos, ListaAbertaRoladaFicaComoOUsuarioDeixouEnquantoOPingNotifica) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under scripts/with-session.sh";
  ServidorX x;
  ASSERT_TRUE(x.pronto()) << "Xvfb did not start";

  // The device's data in the real keyring, as a registration leaves it; the service confirms it.
  // The program works the validator out of this machine's identity again at every start.
  MemorySecureStore vazio;
  const QString validador = aguardar(DeviceAuthenticator(vazio).getValidation());
  KeychainSecureStore store;
  aguardar(store.write(QString::fromUtf8(SecureStore::kValidationToken), validador));
  aguardar(store.write(QString::fromUtf8(SecureStore::kJsonEncrypt), cifrarConexao(dadosConexao(), validador)));
  for (int i = 1; i <= kAcessos; ++i) aguardar(CredentialStore::padrao().remove(QStringLiteral("TERMSRV/") + endereco(i)));
  // Whatever ends the test, the program goes before the X server and the fakes.
  struct AoSair {
    ListaRealDeAcessos* t;
    ~AoSair() { t->encerrar(); }
  };
  fake::FakeWebService servico;
  const std::string claro = dadosConexao().toStdString();
  servico.respondWith([claro](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
    if (r.path != "/api/Servidor/VerificarConexaoCloud") return std::nullopt;
    const auto corpo = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    const std::string cifra = fake::encryptConnectionData(claro, corpo.value("Validador").toString().toStdString());
    fake::ScriptedAnswer a;
    a.body = QJsonDocument(QJsonObject{{"sucesso", true}, {"mensagem", "Acesso liberado"},
                                       {"objeto", QString::fromStdString(cifra)}})
                 .toJson(QJsonDocument::Compact)
                 .toStdString();
    return a;
  });
  FakeSntpServer sntp;
  AoSair aoSair{this};

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), x.nome());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("HOME"), _home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), _home.path() + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.path() + QStringLiteral("/config"));
  env.insert(QStringLiteral("CLOUDNORVALE_API_URL"), QString::fromStdString(servico.baseUrl()));
  for (const char* v : {"CLOUDNORVALE_PUBLIC_HOST", "CLOUDNORVALE_SERVICE_HOST", "CLOUDNORVALE_GATEWAY_HOST",
                        "CLOUDNORVALE_NTP_SERVER"})
    env.insert(QString::fromLatin1(v), QStringLiteral("127.0.0.1"));
  env.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(sntp.porta()));
  _app.setProcessEnvironment(env);
  _app.setProcessChannelMode(QProcess::ForwardedChannels);
  _app.start(QStringLiteral(CLOUDNORVALE_BIN), {});
  ASSERT_TRUE(_app.waitForStarted(10000));

  // The working window of a 768-pixel screen, once the start-up checks have passed.
  const QSize tamanho(1000, 768 - 50);
  std::optional<QPoint> origem;
  ASSERT_TRUE(esperar([&] { return (origem = x.janela(tamanho)).has_value(); }, 60000))
      << "the accesses screen did not come up";
  const QPoint o = *origem;
  // The closed drop-down: a white field across the top of the screen's content.
  const QPoint campo = o + QPoint(420, 99);
  ASSERT_TRUE(esperar([&] { return x.cor(campo) == Qt::white; }, 20000)) << "no access field";
  ASSERT_GE(servico.requestsTo("Servidor/VerificarConexaoCloud").size(), 1u);

  x.mover(campo);
  x.botao(1);
  // The open list: white from under the field; its rows start below the search box.
  const QRect lista(o + QPoint(290, 190), QSize(500, 250));
  ASSERT_TRUE(esperar([&] { return x.cor(lista.center()) == Qt::white && x.cor(lista.bottomLeft()) == Qt::white; }, 10000))
      << "the list did not open";

  // Scrolled to its end with the wheel, the pointer on its last row.
  const QPoint ultimaLinha(lista.center().x(), lista.bottom() - 6);
  x.mover(ultimaLinha);
  const QImage topo = x.captura(lista);
  for (int i = 0; i < 2 * kAcessos; ++i) x.botao(5);
  QImage antes;
  ASSERT_TRUE(esperar(
      [&] {
        const QImage agora = x.captura(lista);
        const bool parado = agora == antes;
        antes = agora;
        return parado;
      },
      10000));
  const QImage rolada = x.captura(lista);
  // For review: the whole screen at this point, when a folder is named.
  if (const QString pasta = qEnvironmentVariable("CN_CAPTURAS"); !pasta.isEmpty())
    x.captura(QRect(0, 0, 1366, 768)).save(pasta + QStringLiteral("/lista-acessos-rolada.png"));
  ASSERT_FALSE(rolada == topo) << "the wheel did not scroll the list";

  // The worker notifies about once a second: five seconds of notices leave the list untouched.
  QElapsedTimer t;
  t.start();
  int capturas = 0;
  while (t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(200);
    ++capturas;
    ASSERT_TRUE(x.captura(lista) == rolada) << "the open list changed after " << t.elapsed() << " ms";
  }
  EXPECT_GT(capturas, 10);
  ASSERT_EQ(_app.state(), QProcess::Running);

  // A click where the pointer is picks the last access: its server credential is written.
  x.botao(1);
  const QString alvo = QStringLiteral("TERMSRV/") + endereco(kAcessos);
  EXPECT_TRUE(esperar([&] { return aguardar(CredentialStore::padrao().read(alvo)).has_value(); }, 10000))
      << "the pick did not reach the last access";
  for (int i = 1; i < kAcessos; ++i) {
    EXPECT_FALSE(aguardar(CredentialStore::padrao().read(QStringLiteral("TERMSRV/") + endereco(i))).has_value()) << i;
  }
}

}  // namespace
