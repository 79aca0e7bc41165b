// Usage: cn_app_check validacao-redefinir|validacao-sem-resposta|diagnostico
// On the X display of $DISPLAY and the session bus of the environment: stores two accesses in
// the real keyring (an entry of this run's own), starts the app as its main does (state, window,
// root view with the start-up screen) against an in-process fake web service, and goes through
// one scenario pressing the app's own buttons. Prints one line per step ("OK ..." or
// "FALHA ...") and "FIM"; exits 0 when every step held.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "infra/async.h"
#include "passos.h"
#include "platform/linux/keychain_secure_store.h"
#include "roteiro_validacao.h"
#include "routes/cryptography_route.h"
#include "routes/device_authenticator.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/cloud_norvale.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/diagnostico/disclaimer_diagnostico_view.h"
#include "views/dialogs/atualizando_acessos_dialog.h"
#include "views/dialogs/erro_validar_acesso_widget.h"
#include "views/janela_principal.h"
#include "views/splashscreen/splash_screen_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/layout/layout_widget.h"
#include "widget/layout/sidebar_widget.h"
#include "widget/tema.h"

namespace {

using verificacao::passo;

// Gives every step a 20-second default; the result is used directly as the step's outcome.
bool esperar(const std::function<bool()>& pronto, int ms = 20000) { return verificacao::esperar(pronto, ms); }

// Unlike the bounded aguardar of the support header, this one hands the task straight to
// QCoro::waitFor with no time limit.
template <class T>
T aguardar(QCoro::Task<T>&& tarefa) {
  return QCoro::waitFor(std::move(tarefa));
}

void clicar(QWidget* w) {
  // A lookup that found nothing may be passed in; it is ignored, and the failed step reports it
  // instead.
  if (w == nullptr) return;
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QByteArray dadosConexao(const QString& conta) {
  return dadosConexaoDeTeste(QDateTime::currentDateTime(), conta);
}

// The fake web service, its validations answered by a script.
class Servico {
 public:
  Servico() {
    // Every request to the fake web service is answered by the validation script.
    _web.respondWith([this](const fake::RecordedRequest& r) { return _validacoes.responder(r); });
  }
  void roteiro(const QString& token, std::deque<Resposta> respostas) { _validacoes.roteiro(token, std::move(respostas)); }
  std::string url() const { return _web.baseUrl(); }

 private:
  RoteiroDeValidacao _validacoes;
  fake::FakeWebService _web;
};

ErroValidarAcessoWidget* dialogoErro(Navigator* nav) {
  // A dialog still in the tree but hidden counts as absent, so a closed first pass is not taken
  // for the second.
  auto* d = nav->findChild<ErroValidarAcessoWidget*>();
  return d != nullptr && d->isVisible() ? d : nullptr;
}

QString mensagemErro(ErroValidarAcessoWidget* d) {
  QStringList textos;
  // Only labels visible within the dialog are joined, with '|', so one string comparison checks
  // the whole message.
  for (auto* l : d->findChildren<QLabel*>(QStringLiteral("textoErroValidar"))) {
    if (l->isVisibleTo(d)) textos << l->text();
  }
  return textos.join(QLatin1Char('|'));
}

// The last name is the route on top; an empty stack is never on top of anything.
bool noTopo(Navigator* nav, const QString& rota) { return !nav->nomes().isEmpty() && nav->nomes().last() == rota; }

std::optional<QString> ler(SecureStore& s, const char* chave) { return aguardar(s.read(QString::fromUtf8(chave))); }

const QString kLista = QStringLiteral(
    "Foi identificado um erro ao validar os acessos instalados no seu aplicativo cloud. Acesso(s):");

// The error dialog's two passes: an access rejected in the first, accepted in the second.
void validacao(Navigator* nav, SecureStore& store, bool semResposta) {
  ErroValidarAcessoWidget* d = nullptr;
  // The predicate assigns d, so after the wait it holds the dialog it found.
  passo(esperar([&] { return (d = dialogoErro(nav)) != nullptr; }), "primeira passada termina no diálogo");
  if (d == nullptr) return;
  passo(mensagemErro(d) == QStringLiteral("Tempo de validade de acessos excedido"), "sem hora de rede",
        mensagemErro(d));
  // The QPointer turns null when the first dialog is destroyed; the next wait needs that, so it
  // cannot pick up the first dialog again.
  QPointer<ErroValidarAcessoWidget> primeiro(d);
  clicar(d->botaoTentarNovamente());
  passo(esperar([&] { return primeiro.isNull() && (d = dialogoErro(nav)) != nullptr; }), "segunda passada pergunta");
  if (d == nullptr) return;
  passo(mensagemErro(d) == kLista + QStringLiteral("\n• bruno - Empresa B"),
        "lista só o acesso que falhou nesta passada", mensagemErro(d));
  if (semResposta) {
    // The navigator takes the dialog away: no button of it is pressed.
    DialogsRoute::fechar(d);
  } else {
    clicar(d->botaoRedefinir());
    clicar(d->botaoConfirmar());
  }
  passo(esperar([&] { return noTopo(nav, QStringLiteral("/acessos")); }), "primeira tela: acessos",
        nav->nomes().join(QLatin1Char(',')));
  const std::optional<QString> removidos = ler(store, SecureStore::kBlackList);
  if (semResposta) {
    passo(!removidos.has_value(), "sem resposta nada é removido", removidos.value_or(QStringLiteral("(nada)")));
    passo(nav->estado()->acessos().size() == 2, "os dois acessos ficam");
  } else {
    // The stored blacklist is the failed access's id "2" with its separator; access "1" stays.
    passo(removidos == QStringLiteral("2|"), "redefinir remove só o que falhou", removidos.value_or(QString()));
    passo(nav->estado()->acessos().size() == 1 && nav->estado()->acessos().first().id == QStringLiteral("1"),
          "fica o acesso aceito");
  }
}

// A print server that takes connections and never answers.
int servidorMudo(std::string& endereco) {
  // Port 0 in the zeroed address lets the system pick a free loopback port, read back by
  // getsockname.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Returns -1 when the socket cannot be created, bound or put to listening.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return -1;
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  endereco = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  return fd;
}

ItemSidebarWidget* itemSidebar(Navigator* nav, const QString& titulo) {
  // Only the screen on top is searched, and only visible items match, so a screen lower in the
  // stack is never clicked.
  QWidget* topo = nav->topo();
  if (topo == nullptr) return nullptr;
  for (auto* s : topo->findChildren<SidebarWidget*>()) {
    for (auto* i : s->itens()) {
      if (i->titulo() == titulo && i->isVisible()) return i;
    }
  }
  return nullptr;
}

// The screen of type T on top (inside its frame).
template <class T>
T* telaNoTopo(Navigator* nav) {
  return nav->topo() != nullptr ? nav->topo()->findChild<T*>() : nullptr;
}

int relogiosAtivos(Navigator* nav) {
  int n = 0;
  for (auto* v : nav->findChildren<DiagnosticoView*>()) {
    for (auto* t : v->findChildren<QTimer*>()) {
      // A running clock is taken to be an active 1000 ms timer in any diagnostics view in the
      // navigator, shown or not.
      if (t->isActive() && t->interval() == 1000) ++n;
    }
  }
  return n;
}

void diagnostico(Navigator* nav, Servico& servico) {
  passo(esperar([&] { return noTopo(nav, QStringLiteral("/acessos")); }), "primeira tela: acessos",
        nav->nomes().join(QLatin1Char(',')));
  clicar(itemSidebar(nav, QStringLiteral("Diagnóstico")));
  DisclaimerDiagnosticoView* aviso = nullptr;
  passo(esperar([&] { return (aviso = telaNoTopo<DisclaimerDiagnosticoView>(nav)) != nullptr; }), "abre o aviso");
  if (aviso == nullptr || aviso->dropdown() == nullptr) return;
  // Index 1 of the dropdown is expected to be access "2", the one the update below removes.
  aviso->dropdown()->escolher(1);
  passo(aviso->acesso() && aviso->acesso()->id == QStringLiteral("2"), "escolhe o segundo acesso");

  // The chosen access is removed by an accesses update while the notice is shown.
  servico.roteiro(QStringLiteral("tB"), {Resposta::Recusa});
  QPushButton* atualizar = nullptr;
  // The last sidebar found supplies the update button.
  for (auto* s : nav->topo()->findChildren<SidebarWidget*>()) atualizar = s->botaoAtualizar();
  clicar(atualizar);
  ErroValidarAcessoWidget* d = nullptr;
  passo(esperar([&] { return (d = dialogoErro(nav)) != nullptr; }), "atualização lista o acesso recusado");
  if (d == nullptr) return;
  // Redefinir then Confirmar removes the refused access, as in the validation scenario.
  clicar(d->botaoRedefinir());
  clicar(d->botaoConfirmar());
  AcessoAtualizadosDialog* pronto = nullptr;
  passo(esperar([&] { return (pronto = nav->findChild<AcessoAtualizadosDialog*>()) != nullptr; }),
        "acessos atualizados");
  if (pronto != nullptr) clicar(pronto->findChild<BotaoPadraoWidget*>(QStringLiteral("botaoConfirmar")));
  passo(esperar([&] { return nav->estado()->acessos().size() == 1; }), "resta um acesso");
  // The top is looked up again after the update rather than reusing the earlier pointer.
  aviso = telaNoTopo<DisclaimerDiagnosticoView>(nav);
  passo(aviso != nullptr && !aviso->acesso().has_value(), "o aviso esquece o acesso removido");
  if (aviso == nullptr) return;

  clicar(aviso->concordar());
  DiagnosticoView* v = nullptr;
  // pronto() marks that the address tests have finished, so their results can be read.
  passo(esperar([&] { return (v = telaNoTopo<DiagnosticoView>(nav)) != nullptr && v->pronto(); }),
        "testes de endereço terminam");
  if (v == nullptr) return;
  passo(v->empresa()->controller()->text().isEmpty(), "formulário sem o acesso removido");
  const DiagnosticsRoute* t = v->testes();
  passo(t != nullptr && DiagnosticsRoute::passou(t->situacaoGateway) && DiagnosticsRoute::passou(t->situacaoGoogle) &&
            DiagnosticsRoute::passou(t->situacaoNorvale),
        "os três testes passam",
        t != nullptr ? t->situacaoGateway + QLatin1Char('/') + t->situacaoGoogle + QLatin1Char('/') + t->situacaoNorvale
                     : QString());
  // Each field is focused before its text is typed, as a user would do it.
  v->empresa()->lineEdit()->setFocus();
  QTest::keyClicks(v->empresa()->lineEdit(), QStringLiteral("ACME"));
  v->telefone()->lineEdit()->setFocus();
  QTest::keyClicks(v->telefone()->lineEdit(), QStringLiteral("11 5555 0000"));
  v->email()->lineEdit()->setFocus();
  QTest::keyClicks(v->email()->lineEdit(), QStringLiteral("ana@acme.invalid"));

  // The printer inventory asks a print server that never answers: "Iniciar" waits a bounded time.
  QElapsedTimer relogio;
  // The clock starts before the click so the whole inventory wait is counted.
  relogio.start();
  clicar(v->iniciar());
  // The wait itself allows 40 s; the next step holds the run to under 30 s.
  passo(esperar([&] { return v->vista() == DiagnosticoView::Vista::Execucao; }, 40000), "o run começa");
  passo(relogio.elapsed() < 30000, "inventário de impressoras limitado no tempo",
        QString::number(relogio.elapsed()) + QStringLiteral(" ms"));
  const QStringList linhas = v->impressoras().linhas;
  // The failed inventory must leave exactly one line, starting with the error prefix exactly as
  // written.
  passo(linhas.size() == 1 &&
            linhas.first().startsWith(QStringLiteral("Falha ao carrregar informações da chave Win32_Printer - Erro: ")),
        "a falha do inventário fica escrita", linhas.join(QLatin1Char('|')));

  // Sidebar visits during the run: only the run screen shown keeps its clock.
  // Each visit opens a screen that loads the run before it shows it (and starts its clock).
  for (int i = 0; i < 3; ++i) {
    // The screen shown before the click is kept so the wait accepts only a newly pushed one.
    DiagnosticoView* antes = telaNoTopo<DiagnosticoView>(nav);
    clicar(itemSidebar(nav, QStringLiteral("Diagnóstico")));
    passo(esperar([&] {
            DiagnosticoView* nova = telaNoTopo<DiagnosticoView>(nav);
            return nova != nullptr && nova != antes && nova->vista() == DiagnosticoView::Vista::Execucao;
          }),
          "a visita mostra o run");
  }
  passo(nav->findChildren<DiagnosticoView*>().size() >= 2, "várias telas de execução na pilha",
        QString::number(nav->findChildren<DiagnosticoView*>().size()));
  // However many run screens are stacked, only one may keep its 1 s timer active.
  passo(relogiosAtivos(nav) == 1, "um só relógio ativo", QString::number(relogiosAtivos(nav)));
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the scenario is empty and ends as the unknown-scenario failure.
  const QString cenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
  // Closing a window must not end the app; the run ends only through _Exit below.
  QApplication::setQuitOnLastWindowClosed(false);

  // A fresh UUID gives each run its own keyring entry; it becomes the default store before any app
  // code reads it.
  auto store = std::make_shared<KeychainSecureStore>(
      QStringLiteral("cloudnorvale-check-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
  SecureStore::definirPadrao(store);
  Servico servico;
  // The app reads its service address from the environment, so it is set before the app state is
  // built.
  qputenv("CLOUDNORVALE_API_URL", QByteArray::fromStdString(servico.url()));
  // The first pass of the validation finds no network time.
  FakeSntpServer ntp(cenario.startsWith(QStringLiteral("validacao")) ? FakeSntpServer::Modo::Silencio
                                                                     : FakeSntpServer::Modo::Responder);
  qputenv("CLOUDNORVALE_NTP_SERVER", "127.0.0.1");
  qputenv("CLOUDNORVALE_NTP_PORT", QByteArray::number(ntp.porta()));
  // The short time-out keeps the pass that finds no network time quick.
  qputenv("CLOUDNORVALE_NTP_TIMEOUT_MS", "400");
  // Every address the app tests or pings is loopback, the gateway included.
  qputenv("CLOUDNORVALE_PUBLIC_HOST", "127.0.0.1");
  qputenv("CLOUDNORVALE_SERVICE_HOST", "127.0.0.1");
  qputenv("CLOUDNORVALE_GATEWAY_HOST", "127.0.0.1");
  std::string cups;
  // The silent server is always made, but only the diagnostics scenario points CUPS_SERVER at it,
  // so the printer inventory gets no answer.
  const int mudo = servidorMudo(cups);
  if (cenario == QStringLiteral("diagnostico")) qputenv("CUPS_SERVER", QByteArray::fromStdString(cups));

  // The stored connection data is encrypted with this device's validation, so the app can read
  // account "original" at start.
  const QString validador = aguardar(DeviceAuthenticator(*store).getValidation());
  aguardar(store->write(QString::fromUtf8(SecureStore::kJsonEncrypt),
                        cifrarConexao(dadosConexao(QStringLiteral("original")), validador)));
  if (cenario.startsWith(QStringLiteral("validacao"))) {
    // Answers per token, in order: tA is refused then accepted, tB gets a broken answer then a
    // refusal.
    servico.roteiro(QStringLiteral("tA"), {Resposta::Recusa, Resposta::Aceita});
    servico.roteiro(QStringLiteral("tB"), {Resposta::Quebrada, Resposta::Recusa});
  }

  // As the app's main does it.
  auto* estado = new WidgetUpdateRoute();
  // The connection model is loaded before the window is built, as in the app's own start-up.
  aguardar(estado->setConnectionModel());
  Tema::aplicar(app);
  JanelaPrincipal janela;
  janela.preparar();
  auto* raiz = new CloudNorvale(estado, new SplashScreenView);
  janela.definirConteudo(raiz);
  passo(esperar([&] { return janela.isVisible(); }), "janela aberta");
  Navigator* nav = raiz->navigator();

  if (cenario == QStringLiteral("validacao-redefinir")) {
    validacao(nav, *store, false);
  } else if (cenario == QStringLiteral("validacao-sem-resposta")) {
    validacao(nav, *store, true);
  } else if (cenario == QStringLiteral("diagnostico")) {
    diagnostico(nav, servico);
  } else {
    // An unknown scenario counts as a failed step, so the exit code is 1.
    passo(false, "cenário conhecido", cenario);
  }

  // Removing the three keys leaves nothing of this run in the real keyring.
  for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken, SecureStore::kBlackList}) {
    aguardar(store->remove(QString::fromUtf8(chave)));
  }
  if (mudo >= 0) ::close(mudo);
  std::printf("FIM\n");
  // _Exit does not flush stdio, so FIM must be flushed here or it could be lost.
  std::fflush(stdout);
  // The link-quality worker and a run's ping workers are still going: end here, at once.
  std::_Exit(verificacao::falhas() == 0 ? 0 : 1);
}
