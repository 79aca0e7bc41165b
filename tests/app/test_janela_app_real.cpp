// The real program's window on an X server of its own, with AT-SPI on, used with the keyboard
// alone (XTEST keys, never a click): closing while a diagnostics run goes on, first with no window
// manager and no tray, then with a window manager (openbox) and a tray host (trayer) on that X
// server; a second start of the program in the same session; and an application whose Remote
// Desktop client fails at once. What the program shows is read over the accessibility bus, its
// window from the X server.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "dados_programa_real.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "platform/linux/keychain_credential_store.h"
// Last: Xlib's macros would break the Qt headers.
#include "programa_real_teclado.h"
#include <X11/Xatom.h>

using teste_x::esperar;

namespace {

// The working window of the test screen (1366 x 768 unless told otherwise).
const QSize kJanela = teste_x::janelaDeTrabalho();
const QString kSenha = QStringLiteral("senha-local");
const QString kEmAndamento = QStringLiteral("Existe um processo de diagnóstico em andamento");
const QString kManter = QStringLiteral("Manter aplicativo aberto");
// Shown by the run's screen while the run goes on.
const QString kFinalizarAgora = QStringLiteral("Clique aqui para finalizar agora");

// A window manager and a tray host on the test's X server, ended with the object.
class Mesa {
 public:
  Mesa(const QString& tela, Display* d) : _d(d) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), tela);
    for (QProcess* p : {&_wm, &_bandeja}) {
      p->setProcessEnvironment(env);
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p->setStandardOutputFile(QProcess::nullDevice());
    }
    _wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    _wmPronto = _wm.waitForStarted(5000) && esperar([&] { return temPropriedade("_NET_SUPPORTING_WM_CHECK"); }, 30000);
    _bandeja.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--widthtype"),
                                              QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("100"),
                                              QStringLiteral("--height"), QStringLiteral("32")});
    _bandejaPronta = _bandeja.waitForStarted(5000) && esperar([&] {
      return XGetSelectionOwner(_d, XInternAtom(_d, "_NET_SYSTEM_TRAY_S0", False)) != 0L;
    }, 30000);
  }
  ~Mesa() {
    for (QProcess* p : {&_bandeja, &_wm}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  bool pronta() const { return _wmPronto && _bandejaPronta; }

 private:
  bool temPropriedade(const char* nome) {
    Atom tipo = 0L;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    unsigned char* dados = nullptr;
    const bool ok = XGetWindowProperty(_d, DefaultRootWindow(_d), XInternAtom(_d, nome, False), 0, 1, False,
                                       AnyPropertyType, &tipo, &formato, &n, &resto, &dados) == Success &&
                    n > 0;
    if (dados != nullptr) XFree(dados);
    return ok;
  }

  Display* _d;
  QProcess _wm;
  QProcess _bandeja;
  bool _wmPronto = false;
  bool _bandejaPronta = false;
};

class JanelaReal : public TesteTecladoReal {
 protected:
  void TearDown() override {
    segundo.encerrar();
    if (app.rodando()) ::kill(static_cast<pid_t>(app.pid()), SIGCONT);
    TesteTecladoReal::TearDown();
    mesa.reset();
    aguardar(KeychainCredentialStore().remove(QStringLiteral("TERMSRV/127.0.0.1")));
  }

  void comMesa() {
    mesa = std::make_unique<Mesa>(x.nome(), _d);
    ASSERT_TRUE(mesa->pronta()) << "openbox or trayer did not start on the test's X server";
  }

  QProcessEnvironment ambiente() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), x.nome());
    env.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(sntp.porta()));
    env.insert(QStringLiteral("CLOUDNORVALE_RDP_CLIENT"), pasta.path() + QStringLiteral("/cliente-rdp"));
    return env;
  }
  // A second start's, on the first one's data.
  QProcessEnvironment mesmosDados() {
    QProcessEnvironment env = ambiente();
    env.insert(QStringLiteral("HOME"), app.home());
    for (const auto& [variavel, pasta] : {std::pair{"XDG_DATA_HOME", "/data"}, std::pair{"XDG_CONFIG_HOME", "/config"},
                                          std::pair{"XDG_CACHE_HOME", "/cache"}})
      env.insert(QString::fromLatin1(variavel), app.home() + QString::fromLatin1(pasta));
    return env;
  }

  // Starts the program on the accesses screen, its one application's Remote Desktop client
  // given by `cliente` (a shell script's body).
  void iniciar(const QByteArray& cliente = "exit 0\n") {
    QJsonObject conexao = QJsonDocument::fromJson(dadosConexao(1)).object();
    QJsonArray acessos = conexao.value(QStringLiteral("Acessos")).toArray();
    QJsonObject acesso = acessos.at(0).toObject();
    acesso.insert(QStringLiteral("Aplicacoes"),
                  QJsonArray{QJsonObject{{"Id", 1}, {"Nome", "Aplicativo 0"}, {"Conexao", "full address:s:127.0.0.1"}}});
    acessos.replace(0, acesso);
    conexao.insert(QStringLiteral("Acessos"), acessos);
    const QByteArray dados = QJsonDocument(conexao).toJson(QJsonDocument::Compact);
    guardarDadosDeConexao(dados);
    // The access's stored server credential, as its registration leaves it.
    aguardar(KeychainCredentialStore().write(QStringLiteral("TERMSRV/127.0.0.1"), {QStringLiteral("usuario"), kSenha}));
    servico.respondWith([claro = dados.toStdString()](const fake::RecordedRequest& q) {
      return teste_x::confirmarConexao(q, claro);
    });
    QFile f(pasta.path() + QStringLiteral("/cliente-rdp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + cliente);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(app.iniciar(servico.baseUrl(), ambiente(), {.acessivel = true, .comLog = true}));
    ASSERT_TRUE(esperar([&] { return janela() == kJanela; }, 60000)) << "no main window";
    QElapsedTimer t;
    t.start();
    while (!foco.focado() && t.elapsed() < 60000) {
      tecla(XK_Tab);
      esperar([&] { return foco.focado().has_value(); }, 2000);
    }
    ASSERT_TRUE(foco.focado().has_value()) << "no focus event from the program";
    ASSERT_TRUE(tela.esperarNome(QStringLiteral("Aplicativo 0"), 60000)) << "the accesses never showed";
  }

  // The program's main window as the X server shows it (mapped, its size), none while it is not
  // on view; found below a window manager's frames too.
  std::optional<Window> janelaDoApp() {
    std::optional<Window> r;
    procurar(DefaultRootWindow(_d), r);
    return r;
  }
  std::optional<QSize> janela() {
    const auto j = janelaDoApp();
    if (!j) return std::nullopt;
    XWindowAttributes a;
    if (XGetWindowAttributes(_d, *j, &a) == 0) return std::nullopt;
    return QSize(a.width, a.height);
  }

  // The window that has the X server's keyboard, none when it is the root or nothing.
  std::optional<Window> focoDoX() {
    Window f = 0;
    int volta = 0;
    XGetInputFocus(_d, &f, &volta);
    if (f <= 1 || f == DefaultRootWindow(_d)) return std::nullopt;
    return f;
  }

  // One key; returns once the program has handled it (its window answers a ping sent after it).
  void tecla(KeySym simbolo, KeySym modificador = 0) {
    teste_x::teclar(_d, simbolo, modificador);
    if (const auto j = janelaDoApp()) sonda.pingar(static_cast<xcb_window_t>(*j), std::chrono::seconds(10));
  }
  bool tabAte(const QString& nome, const QString& papel = {}) {
    return foco.ate(LeitorDeFoco::chamado(nome, papel), [&] { tecla(XK_Tab); });
  }
  // Tab to the control named `nome` and press it with the space bar.
  void pressionar(const QString& nome) {
    ASSERT_TRUE(tabAte(nome)) << "Tab never reached \"" << nome.toStdString() << "\"; focus: " << foco.descrever();
    tecla(XK_space);
  }
  // `texto` (printable ASCII) typed on the test's X server into whatever has the focus.
  bool escrever(const QString& texto) {
    return teste_x::escreverCom(_d, texto, [this](KeySym simbolo, KeySym modificador) { tecla(simbolo, modificador); });
  }
  bool naTela(const QString& nome, int ms) { return tela.esperarNome(nome, ms).has_value(); }
  std::string nomesNaTela() {
    QStringList nomes;
    for (const auto& v : tela.todos([](const ProgramaAtspi::Visto& v) { return !v.nome.isEmpty(); })) nomes << v.nome;
    return nomes.join(QStringLiteral(" | ")).toStdString();
  }

  // From the accesses screen to a diagnostics run that goes on (one hour), by keys.
  void iniciarDiagnostico() {
    ASSERT_NO_FATAL_FAILURE(pressionar(QStringLiteral("Diagnóstico")));
    ASSERT_NO_FATAL_FAILURE(pressionar(QStringLiteral("Eu concordo")));
    for (const auto& [campo, valor] : {std::pair{"Telefone de contato", "11955550000"},
                                       std::pair{"Email de contato", "ana@acme.invalid"}}) {
      ASSERT_TRUE(tabAte(QString::fromUtf8(campo), QStringLiteral("text"))) << campo << "; focus: " << foco.descrever();
      ASSERT_TRUE(escrever(QString::fromUtf8(valor)));
    }
    ASSERT_TRUE(esperar([&] {
      return tela.todos([](const ProgramaAtspi::Visto& v) { return v.nome == QLatin1String("Sucesso"); }).size() == 3;
    }, 60000)) << "the address tests did not pass; on screen: " << nomesNaTela();
    ASSERT_NO_FATAL_FAILURE(pressionar(QStringLiteral("Iniciar")));
    ASSERT_TRUE(naTela(kFinalizarAgora, 60000)) << "the run did not start; on screen: " << nomesNaTela();
  }

  fake::FakeWebService servico;
  FakeSntpServer sntp;
  QTemporaryDir pasta;
  std::unique_ptr<Mesa> mesa;
  ProgramaReal segundo;

 private:
  void procurar(Window w, std::optional<Window>& r) {
    if (r) return;
    XWindowAttributes a;
    if (XGetWindowAttributes(_d, w, &a) == 0 || a.map_state != IsViewable) return;
    // The main window, not the tray icon's: of the program's process and of a screen's size.
    if (a.width >= 300 && a.height >= 300 && pidDe(w) == app.pid()) {
      r = w;
      return;
    }
    Window raiz = 0, pai = 0;
    Window* filhos = nullptr;
    unsigned int n = 0;
    if (XQueryTree(_d, w, &raiz, &pai, &filhos, &n) == 0) return;
    for (unsigned int i = 0; i < n && !r; ++i) procurar(filhos[i], r);
    if (filhos != nullptr) XFree(filhos);
  }
  qint64 pidDe(Window w) {
    Atom tipo = 0L;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    unsigned char* dados = nullptr;
    qint64 pid = -1;
    if (XGetWindowProperty(_d, w, XInternAtom(_d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &tipo, &formato, &n,
                           &resto, &dados) == Success &&
        n == 1 && formato == 32)
      pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(dados));
    if (dados != nullptr) XFree(dados);
    return pid;
  }
};

// No window manager, no tray: keeping the app open brings the run's screen back at the working
// size, and the screens after it keep that size.
TEST_F(JanelaReal, ManterAplicativoAbertoVoltaATelaDaCorridaNoTamanhoDeTrabalho) {
  ASSERT_NO_FATAL_FAILURE(iniciar());
  ASSERT_NO_FATAL_FAILURE(iniciarDiagnostico());
  ASSERT_NO_FATAL_FAILURE(pressionar(QStringLiteral("Fechar")));
  ASSERT_TRUE(naTela(kEmAndamento, 30000)) << "on screen: " << nomesNaTela();
  ASSERT_NO_FATAL_FAILURE(pressionar(kManter));
  EXPECT_TRUE(esperar([&] { return janela() == kJanela; }, 30000))
      << "window " << janela().value_or(QSize()).width() << "x" << janela().value_or(QSize()).height();
  EXPECT_TRUE(naTela(kFinalizarAgora, 30000)) << "the run's screen did not come back; on screen: " << nomesNaTela();
  EXPECT_FALSE(naTela(QStringLiteral("Finalizando…"), 0));
  // A later screen, reached by keys, in the same window.
  ASSERT_NO_FATAL_FAILURE(pressionar(QStringLiteral("Acessos")));
  EXPECT_TRUE(naTela(QStringLiteral("Aplicativo 0"), 30000)) << "on screen: " << nomesNaTela();
  EXPECT_EQ(janela(), kJanela);
  EXPECT_TRUE(app.rodando());
}

// A window manager and a tray host: Alt+F4 during the run asks first, on view; "Manter aplicativo
// aberto" sends the window to the tray. A second start of the program in the session then brings
// that window back, with the run's screen, and ends.
TEST_F(JanelaReal, ComBandejaFecharPerguntaEUmSegundoInicioTrazAJanelaDeVolta) {
  ASSERT_NO_FATAL_FAILURE(comMesa());
  ASSERT_NO_FATAL_FAILURE(iniciar());
  ASSERT_NO_FATAL_FAILURE(iniciarDiagnostico());
  tecla(XK_F4, XK_Alt_L);
  ASSERT_TRUE(naTela(kEmAndamento, 30000)) << "the question is not on view; on screen: " << nomesNaTela();
  EXPECT_TRUE(janela().has_value()) << "the window left the screen with the question inside it";
  ASSERT_NO_FATAL_FAILURE(pressionar(kManter));
  ASSERT_TRUE(esperar([&] { return !janela().has_value(); }, 30000)) << "the window did not go to the tray";
  EXPECT_TRUE(app.rodando());

  // The second start, on the same data, hands over and ends; the first window comes back, raised,
  // at its size.
  // Off the accessibility bus: a focus event of its own would pass for the first app's.
  ASSERT_TRUE(segundo.iniciar(servico.baseUrl(), mesmosDados(), {.acessivel = false, .comLog = true}));
  EXPECT_TRUE(esperar([&] { return !segundo.rodando(); }, 30000)) << "the second start went on as an app of its own";
  EXPECT_TRUE(esperar([&] { return janela() == kJanela; }, 30000)) << "the window did not come back";
  EXPECT_TRUE(naTela(kFinalizarAgora, 30000)) << "on screen: " << nomesNaTela();
  EXPECT_TRUE(app.rodando());
  // The window has the keyboard again.
  EXPECT_TRUE(esperar([&] { return focoDoX() && focoDoX() == janelaDoApp(); }, 30000))
      << "focus on 0x" << std::hex << focoDoX().value_or(0) << ", the window is 0x" << janelaDoApp().value_or(0);
}

// A Remote Desktop client that fails at once, its reason written with the password in it: the
// app says the application did not open, with the reason, and the password is neither on screen
// nor in the session log.
TEST_F(JanelaReal, ClienteQueFalhaLogoMostraOMotivoSemASenha) {
  const QString recebida = pasta.path() + QStringLiteral("/senha-recebida");
  ASSERT_NO_FATAL_FAILURE(iniciar(QStringLiteral("read s\nprintf %s \"$s\" > '%1'\n"
                                                 "echo \"[10:00:00:000] [1:2] [ERROR][com.freerdp.client] - "
                                                 "logon de usuario com $s recusado\" >&2\nexit 147\n")
                                      .arg(recebida)
                                      .toUtf8()));
  ASSERT_TRUE(tabAte(QStringLiteral("Aplicativo 0"))) << "focus: " << foco.descrever();
  tecla(XK_Return);
  ASSERT_TRUE(naTela(QStringLiteral("Não foi possível abrir o aplicativo"), 30000)) << "on screen: " << nomesNaTela();
  // The client did get the password, on its standard input.
  QFile f(recebida);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), kSenha);
  const auto motivo = tela.esperar([](const ProgramaAtspi::Visto& v) { return v.nome.startsWith(QStringLiteral("Motivo: ")); }, 5000);
  ASSERT_TRUE(motivo.has_value()) << "on screen: " << nomesNaTela();
  EXPECT_EQ(motivo->nome, QStringLiteral("Motivo: logon de usuario com ****** recusado (código 147)"));
  EXPECT_FALSE(QString::fromStdString(nomesNaTela()).contains(kSenha));
  // OK closes it, and the card is there again.
  ASSERT_NO_FATAL_FAILURE(pressionar(QStringLiteral("OK")));
  EXPECT_TRUE(esperar([&] { return !naTela(QStringLiteral("Não foi possível abrir o aplicativo"), 0); }, 10000));
  app.encerrar();
  const QString log = app.log();
  EXPECT_TRUE(log.contains(QStringLiteral("Aplicativo não abriu"))) << log.toStdString();
  EXPECT_FALSE(log.contains(kSenha)) << log.toStdString();
}

// A second start that finds the app open but gets no answer from it (the first one stopped) says so
// on screen, not only on the console, and ends once the message is read; the first app is not
// replaced.
TEST_F(JanelaReal, UmSegundoInicioSemRespostaAvisaNaTelaEAcaba) {
  ASSERT_NO_FATAL_FAILURE(iniciar());
  ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGSTOP), 0);
  // Only the second start is on the accessibility bus: the first one, stopped, cannot answer it.
  ASSERT_TRUE(segundo.iniciar(servico.baseUrl(), mesmosDados(), {.acessivel = true, .comLog = false}));
  const QString aviso = QStringLiteral("O Cloud Norvale já está aberto, mas não respondeu.");
  // The first app stays stopped until the message is read: going on, it would answer the
  // request still queued on its socket and take the keyboard with its window.
  ASSERT_TRUE(naTela(aviso, 60000)) << "the second start showed nothing; on screen: " << nomesNaTela();
  EXPECT_TRUE(segundo.rodando()) << "the message went before it could be read";
  ASSERT_TRUE(foco.esperarFoco(LeitorDeFoco::chamado(QStringLiteral("OK")), 20000)) << "focus: " << foco.descrever();
  teste_x::teclar(_d, XK_Return);
  EXPECT_TRUE(esperar([&] { return !segundo.rodando(); }, 20000)) << "the second start went on";
  ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGCONT), 0);
  EXPECT_TRUE(app.rodando());
}

}  // namespace
