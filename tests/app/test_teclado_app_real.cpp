// The real program on an X server of its own, with AT-SPI on, used with the keyboard alone (XTEST
// keys, never a click): the support screen's analyst drop-down with 2 and with 120,000 analysts,
// the diagnostics form's duration, and an application card of the accesses screen. After each key the focused object is read as
// a screen reader reads it: from the focus events the program sends on the accessibility bus.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fake_sntp_server.h"
#include "dados_programa_real.h"
#include "fake_web_service.h"
#include "programa_real.h"
#include "sonda_janela.h"
// Last: Xlib's macros would break the Qt headers.
#include "programa_real_x.h"
#include "atspi_programa.h"

using teste_x::esperar;
using teste_x::ServidorX;

// The last object that took the focus, from the program's StateChanged "focused" events.
class LeitorDeFoco : public QObject {
  Q_OBJECT
 public:
  LeitorDeFoco() {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return;
    _bus.emplace(QDBusConnection::connectToBus(r.arguments().first().toString(), QStringLiteral("cn-foco")));
    _bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                  this, SLOT(estadoMudou(QDBusMessage)));
    // The program sends focus events only while someone listens for them.
    QDBusMessage reg = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    reg.setArguments({QStringLiteral("object:state-changed:focused"), QStringList{}, QString()});
    _registrado = _bus->call(reg, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }
  ~LeitorDeFoco() override {
    if (_bus) QDBusConnection::disconnectFromBus(QStringLiteral("cn-foco"));
  }
  bool pronto() const { return _bus && _bus->isConnected() && _registrado; }

  struct Objeto {
    QString nome;
    QString papel;
  };
  // The focused object now, as read from the bus (its name and role), none before any event.
  std::optional<Objeto> focado() {
    if (_servico.isEmpty()) return std::nullopt;
    Objeto o;
    QDBusMessage n = QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    n.setArguments({QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    const QDBusMessage rn = _bus->call(n, QDBus::Block, 2000);
    if (rn.type() == QDBusMessage::ReplyMessage && !rn.arguments().isEmpty())
      o.nome = qvariant_cast<QDBusVariant>(rn.arguments().first()).variant().toString();
    const QDBusMessage rp = _bus->call(QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Accessible"),
                                                                     QStringLiteral("GetRoleName")),
                                       QDBus::Block, 2000);
    if (rp.type() == QDBusMessage::ReplyMessage && !rp.arguments().isEmpty()) o.papel = rp.arguments().first().toString();
    return o;
  }
  // Waits at most `ms` for the focused object to be one `aceita` takes.
  std::optional<Objeto> esperarFoco(const std::function<bool(const Objeto&)>& aceita, int ms) {
    std::optional<Objeto> o;
    esperar([&] {
      o = focado();
      return o && aceita(*o);
    }, ms);
    return o && aceita(*o) ? o : std::nullopt;
  }
  std::string descrever() {
    const auto o = focado();
    return o ? (o->papel + QStringLiteral(" \"") + o->nome + QStringLiteral("\"")).toStdString() : "nothing";
  }
  // The names of the focused object's actions (AT-SPI Action), and a call of the one named.
  QStringList acoes() {
    QStringList r;
    const QDBusMessage n = _bus->call(
        QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions")),
        QDBus::Block, 2000);
    if (n.type() != QDBusMessage::ReplyMessage || n.arguments().isEmpty()) return r;
    const QDBusArgument a = n.arguments().first().value<QDBusArgument>();
    a.beginArray();
    while (!a.atEnd()) {
      QString nome, descricao, tecla;
      a.beginStructure();
      a >> nome >> descricao >> tecla;
      a.endStructure();
      r << nome;
    }
    a.endArray();
    return r;
  }
  bool fazer(int indice) {
    QDBusMessage m = QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Action"),
                                                    QStringLiteral("DoAction"));
    m.setArguments({indice});
    return _bus->call(m, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
  }

 private Q_SLOTS:
  void estadoMudou(const QDBusMessage& m) {
    if (m.arguments().size() < 2 || m.arguments().at(0).toString() != QLatin1String("focused")) return;
    if (m.arguments().at(1).toInt() != 1) return;
    _servico = m.service();
    _caminho = m.path();
  }

 private:
  std::optional<QDBusConnection> _bus;
  bool _registrado = false;
  QString _servico;
  QString _caminho;
};

namespace {

// The working window of a 768-pixel screen.
const QSize kJanela(1000, 768 - 50);
const QString kDicaAnalista = QStringLiteral("Clique para selecionar o analista");

class TecladoReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(naSessaoDeTeste()) << "run under scripts/with-session.sh";
    ASSERT_TRUE(x.pronto()) << "Xvfb did not start";
    _d = XOpenDisplay(x.nome().toLatin1().constData());
    ASSERT_NE(_d, nullptr);
    ASSERT_TRUE(foco.pronto()) << "no accessibility bus or registry";
  }
  void TearDown() override {
    app.encerrar();
    esquecerDadosDeConexao();
    if (_d != nullptr) XCloseDisplay(_d);
  }

  // Starts the program on the accesses screen; the service lists `analistas` analysts.
  void iniciar(int analistas) {
    const QByteArray dados = dadosConexao(3);
    guardarDadosDeConexao(dados);
    const std::string lista = listaDeSuporte(analistas);
    servico.respondWith([claro = dados.toStdString(), lista](const fake::RecordedRequest& q) -> std::optional<fake::ScriptedAnswer> {
      if (q.path == "/api/Publico/ListaAcessoRemoto") {
        fake::ScriptedAnswer a;
        a.body = lista;
        return a;
      }
      return teste_x::confirmarConexao(q, claro);
    });
    // The Remote Desktop client a card starts: it leaves a mark.
    QFile cliente(pasta.path() + QStringLiteral("/cliente-rdp"));
    ASSERT_TRUE(cliente.open(QIODevice::WriteOnly));
    cliente.write(QStringLiteral("#!/bin/sh\ntouch '%1/iniciado'\n").arg(pasta.path()).toUtf8());
    cliente.close();
    cliente.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), x.nome());
    env.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(sntp.porta()));
    env.insert(QStringLiteral("CLOUDNORVALE_RDP_CLIENT"), cliente.fileName());
    ASSERT_TRUE(app.iniciar(servico.baseUrl(), env, {.acessivel = true, .comLog = false}));
    ASSERT_TRUE(esperar([&] { return x.janela(kJanela).has_value(); }, 60000)) << "no main window";
    // The accesses screen may open with nothing focused: Tab until something takes the focus.
    QElapsedTimer t;
    t.start();
    while (!foco.focado() && t.elapsed() < 60000) {
      tecla(XK_Tab);
      esperar([&] { return foco.focado().has_value(); }, 2000);
    }
    ASSERT_TRUE(foco.focado().has_value()) << "no focus event from the program";
  }

  // One key on the X server's keyboard, with Alt when asked.
  void tecla(KeySym simbolo, bool alt = false) {
    const KeyCode k = XKeysymToKeycode(_d, simbolo);
    const KeyCode a = XKeysymToKeycode(_d, XK_Alt_L);
    if (alt) XTestFakeKeyEvent(_d, a, True, CurrentTime);
    XTestFakeKeyEvent(_d, k, True, CurrentTime);
    XTestFakeKeyEvent(_d, k, False, CurrentTime);
    if (alt) XTestFakeKeyEvent(_d, a, False, CurrentTime);
    XSync(_d, False);
  }
  // Tab until the focused object is one `aceita` takes (at most 60 stops, each awaited 1.5 s).
  // Each Tab waits until the program has handled it (its window answers a ping sent after the
  // key): on a slow machine a Tab pressed ahead would move the focus on past the stop just found,
  // and the next key would land elsewhere.
  bool tabAte(const std::function<bool(const LeitorDeFoco::Objeto&)>& aceita) {
    for (int i = 0; i < 60; ++i) {
      if (foco.esperarFoco(aceita, i == 0 ? 300 : 1500)) return true;
      tecla(XK_Tab);
      aguardarPrograma();
    }
    return false;
  }
  // Returns once the program has handled the keys sent so far and what it had queued before them.
  void aguardarPrograma() {
    if (const xcb_window_t janela = sonda.janelaDe(static_cast<pid_t>(app.pid())))
      sonda.pingar(janela, std::chrono::seconds(10));
  }
  static std::function<bool(const LeitorDeFoco::Objeto&)> chamado(const QString& nome, const QString& papel = {}) {
    return [=](const LeitorDeFoco::Objeto& o) { return o.nome == nome && (papel.isEmpty() || o.papel == papel); };
  }

  // On the support screen, the analyst drop-down reached by Tab and used by keys.
  void escolherAnalista(int analistas) {
    ASSERT_TRUE(tabAte(chamado(QStringLiteral("Suporte")))) << "Tab never reached \"Suporte\"; focus: " << foco.descrever();
    tecla(XK_space);
    ASSERT_TRUE(tabAte(chamado(kDicaAnalista, QStringLiteral("combo box"))))
        << "Tab never reached the analyst drop-down; focus: " << foco.descrever();
    // Closed: Down picks the first analyst, the focus stays on the drop-down.
    tecla(XK_Down);
    EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Analista 0"), QStringLiteral("combo box")), 5000))
        << "after Down: " << foco.descrever();
    // Opened: the list's current row has the focus; End goes to the last one, Return picks it.
    tecla(XK_Down, true);
    EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Analista 0"), QStringLiteral("list item")), 10000))
        << "after Alt+Down: " << foco.descrever();
    tecla(XK_End);
    const QString ultimo = QStringLiteral("Analista %1").arg(analistas - 1);
    EXPECT_TRUE(foco.esperarFoco(chamado(ultimo, QStringLiteral("list item")), 10000)) << "after End: " << foco.descrever();
    tecla(XK_Return);
    EXPECT_TRUE(foco.esperarFoco(chamado(ultimo, QStringLiteral("combo box")), 10000)) << "after Return: " << foco.descrever();
    // Escape closes and gives the focus back too; the pick stays.
    tecla(XK_F4);
    EXPECT_TRUE(foco.esperarFoco(chamado(ultimo, QStringLiteral("list item")), 10000)) << "after F4: " << foco.descrever();
    tecla(XK_Escape);
    EXPECT_TRUE(foco.esperarFoco(chamado(ultimo, QStringLiteral("combo box")), 10000)) << "after Escape: " << foco.descrever();
    // The next Tab goes on to "Baixar", not back to the sidebar.
    tecla(XK_Tab);
    EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Baixar")), 5000)) << "after Tab: " << foco.descrever();
  }

  ServidorX x;
  SondaJanela sonda{x.nome().toLatin1().constData()};
  LeitorDeFoco foco;
  fake::FakeWebService servico;
  FakeSntpServer sntp;
  ProgramaReal app;
  QTemporaryDir pasta;
  Display* _d = nullptr;
};

TEST_F(TecladoReal, AnalistaDeUmaListaDeDoisPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  escolherAnalista(2);
  // Closed, the list leaves no entry on screen for a screen reader ("Analista 1" is the field).
  ProgramaAtspi tela;
  ASSERT_TRUE(tela.pronto());
  EXPECT_TRUE(tela.todos([](const ProgramaAtspi::Visto& v) { return v.nome == QLatin1String("Analista 0"); }).isEmpty());
}

TEST_F(TecladoReal, AnalistaDeUmaListaDe120MilPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar(120000));
  escolherAnalista(120000);
}

TEST_F(TecladoReal, DuracaoDoDiagnosticoPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Diagnóstico")))) << "focus: " << foco.descrever();
  tecla(XK_space);
  // The access selection comes with the accesses, after the screen, and takes the focus if the user
  // has not moved it: a key sent before then would land on the selection and open its list.
  ProgramaAtspi tela;
  ASSERT_TRUE(tela.pronto());
  ASSERT_TRUE(tela.esperarNome(QStringLiteral("Trocar acesso"), 30000)) << "the access selection did not come";
  aguardarPrograma();
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Eu concordo")))) << "focus: " << foco.descrever();
  tecla(XK_space);
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("1 Hora"), QStringLiteral("combo box"))))
      << "Tab never reached \"Duração\"; focus: " << foco.descrever();
  // Closed, Down takes the next duration and does not open the list.
  tecla(XK_Down);
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("2 Horas"), QStringLiteral("combo box")), 5000))
      << "after Down: " << foco.descrever();
  tecla(XK_Down, true);
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("2 Horas"), QStringLiteral("list item")), 5000))
      << "after Alt+Down: " << foco.descrever();
  tecla(XK_End);
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("10 Horas"), QStringLiteral("list item")), 5000))
      << "after End: " << foco.descrever();
  tecla(XK_Up);
  tecla(XK_Return);
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("9 Horas"), QStringLiteral("combo box")), 5000))
      << "after Up, Return: " << foco.descrever();
  tecla(XK_space);
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("9 Horas"), QStringLiteral("list item")), 5000))
      << "after Space: " << foco.descrever();
  tecla(XK_Home);
  tecla(XK_Escape);
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("9 Horas"), QStringLiteral("combo box")), 5000))
      << "after Home, Escape: " << foco.descrever();
}

TEST_F(TecladoReal, CartaoDeAplicativoIniciaPeloTecladoEOfereceAcao) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Aplicativo 1"))))
      << "Tab never reached the card; focus: " << foco.descrever();
  EXPECT_EQ(foco.focado()->papel.toStdString(), "push button");
  EXPECT_TRUE(foco.acoes().contains(QStringLiteral("Press"), Qt::CaseInsensitive)) << foco.acoes().join(',').toStdString();
  tecla(XK_Return);
  const QString marca = pasta.path() + QStringLiteral("/iniciado");
  EXPECT_TRUE(esperar([&] { return QFile::exists(marca); }, 15000)) << "Return on the card started nothing";
  // The press action starts it too, once the card's second of spinner is over.
  QFile::remove(marca);
  ASSERT_TRUE(esperar([&] { return foco.focado() && foco.focado()->nome == QLatin1String("Aplicativo 1"); }, 3000));
  const int press = static_cast<int>(foco.acoes().indexOf(QRegularExpression(QStringLiteral("^[Pp]ress$"))));
  ASSERT_GE(press, 0);
  EXPECT_TRUE(esperar([&] {
    foco.fazer(press);
    return esperar([&] { return QFile::exists(marca); }, 1500);
  }, 8000)) << "the press action started nothing";
}

}  // namespace

#include "test_teclado_app_real.moc"
