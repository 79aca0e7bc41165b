// Usage: cn_screenshot --rota NAME --saida FILE.png [--largura 1000] [--altura 750]
//          [--args JSON-object] [--dialogo padrao|callback] [--mensagem TEXT]
//          [--qualidade CLASSE,TAXA,LATENCIA,ROTULO] [--formulario]
//          [--etapa N [--ocupado] [--preencher DOC,TOKEN,NOME]]
//          [--pin PIN] [--validar] [--log] [--aviso TEXT]
// --dialogo also takes senha, avancado, confirmar-download, pin-habilitado, pin-atualizado and
// pin-desabilitado. The secure store is an in-memory one holding a device validator and, with
// --pin, that PIN. --validar presses "Confirmar" of a PIN form so its field errors show; --log
// switches the session log on (the support screen's chip); --aviso
// shows TEXT as a short notice at the bottom.
//          [--acessos CONNECTION-DATA.json [--selecionado N]] [--excluir ESTADO]
// --acessos loads the state from a plaintext connection data file (the first access, or N,
// selected; -1 for none). --excluir opens the delete-access dialog of the selected access
// against an in-process fake web service, with the removed list in memory, and brings it to
// ESTADO: carregando, simples, palavra-chave, erros, processando, recusado, indisponivel, removido.
// --etapa shows step N of the route's wizard (while registering with --ocupado), its fields
// filled first with --preencher and checked with --validar (its main button pressed).
// Shows the app's root view at the working size with NAME opened on its navigator, waits for
// it to paint and saves the window's picture. Without QT_QPA_PLATFORM it draws offscreen.
#include <QApplication>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include <qcoro/qcorotimer.h>

#include "fake_web_service.h"
#include "memory_secure_store.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/excluir_acesso_dialog.h"

#include "infra/async.h"
#include "infra/registro_log.h"
#include "routes/dialogs_route.h"
#include "routes/window_manager_route.h"
#include "views/dialogs/atualizando_acessos_dialog.h"
#include "views/dialogs/erro_validar_acesso_widget.h"
#include "views/senha/formulario_pin.h"
#include "views/senha/modal_senha_widget.h"
#include "views/senha/senha_dialogs.h"
#include "views/suporte/lista_acessos_remotos_widget.h"
#include "views/suporte/modal_acesso_avancado_widget.h"
#include "widget/avisos.h"
#include "widget/form/botao_padrao_widget.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/cloud_norvale.h"
#include "widget/step_by_step/step_by_step_wizard_widget.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/form.h"
#include "widget/layout/estaticas_conexao_widget.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"

namespace {

// States of the delete-access dialog and what the fake service answers for each.
struct EstadoExcluir {
  // Name given to --excluir.
  const char* nome;
  const char* necessidade;  // body of the keyword-need answer; nullptr: no usable answer
  // Delay of the keyword-need answer; 20000 ms keeps "carregando" waiting past the 1500 ms
  // picture.
  int atrasoNecessidadeMs;
  // Body of the keyword check answer given when "Confirmar" is pressed.
  const char* verificar;
  // 20000 ms keeps "processando" waiting past the picture.
  int atrasoVerificarMs;
  bool preencher;    // type the user name (and keyword when asked) and press "Confirmar"
  bool nomeErrado;   // type it in another case and leave the keyword empty
};

// Each entry scripts both service answers and the typing for one dialog state; the names are
// searched in this order.
constexpr EstadoExcluir kEstadosExcluir[] = {
    {"carregando", R"({"sucesso":true})", 20000, R"({"sucesso":true})", 0, false, false},
    {"simples", R"({"sucesso":false})", 0, R"({"sucesso":true})", 0, false, false},
    {"palavra-chave", R"({"sucesso":true})", 0, R"({"sucesso":true})", 0, false, false},
    {"erros", R"({"sucesso":true})", 0, R"({"sucesso":true})", 0, true, true},
    {"processando", R"({"sucesso":true})", 0, R"({"sucesso":true})", 20000, true, false},
    {"recusado", R"({"sucesso":true})", 0, R"({"sucesso":false})", 0, true, false},
    {"indisponivel", nullptr, 0, R"({"sucesso":true})", 0, false, false},
    {"removido", R"({"sucesso":false})", 0, R"({"sucesso":true})", 0, true, false},
};

// Linear search by name; an unknown name gives nullptr, which main turns into exit code 2.
const EstadoExcluir* estadoExcluir(const QString& nome) {
  for (const auto& e : kEstadosExcluir) {
    if (nome == QLatin1String(e.nome)) return &e;
  }
  return nullptr;
}

// Scripts the POST answer for one path of the fake service; a null body becomes a plain-text "sem
// resposta", and the delay applies either way.
void responder(fake::FakeWebService& servico, const char* caminho, const char* corpo, int atrasoMs) {
  fake::ScriptedAnswer a;
  if (corpo != nullptr) {
    a.body = corpo;
  } else {
    a.contentType = "text/plain";
    a.body = "sem resposta";
  }
  a.delay = std::chrono::milliseconds(atrasoMs);
  servico.script("POST", caminho, a);
}

// The form controls in their states (filled, error, disabled, hint), inside the frame.
QWidget* amostraFormulario() {
  auto* form = new Form;
  auto* coluna = new QVBoxLayout(form);
  coluna->setContentsMargins(32, 24, 32, 24);
  coluna->setSpacing(12);
  CampoTextoWidget::Config doc;
  doc.titulo = QStringLiteral("Documento");
  doc.hint = QStringLiteral("Documento");
  // Fourteen characters at most for the document field.
  doc.maxLength = 14;
  doc.validator = [](const QString& t) -> std::optional<QString> {
    if (t.isEmpty()) return QStringLiteral("Documento é obrigatório.");
    return std::nullopt;
  };
  doc.tooltip = QStringLiteral("O documento do contrato pode ser um CNPJ ou um CPF.");
  coluna->addWidget(new CampoTextoWidget(doc));
  CampoTextoWidget::Config nome;
  nome.titulo = QStringLiteral("Nome");
  // The controller has the form as its parent, so it goes away with the form.
  nome.controller = new TextController(QStringLiteral("Empresa Exemplo"), form);
  nome.enabled = false;
  // An empty counter text for the disabled field.
  nome.counterText = QString();
  coluna->addWidget(new CampoTextoWidget(nome));
  DropdownPesquisaWidget::Config drop;
  drop.titulo = QStringLiteral("Acesso");
  drop.hint = QStringLiteral("Clique para selecionar o analista");
  drop.textos = {QStringLiteral("ana"), QStringLiteral("bruno")};
  // An index below 0 means no item is chosen.
  drop.validator = [](int i) -> std::optional<QString> {
    if (i < 0) return QStringLiteral("O suporte é obrigatório.");
    return std::nullopt;
  };
  coluna->addWidget(new DropdownPesquisaWidget(drop));
  auto* botoes = new QHBoxLayout;
  botoes->addWidget(new BotaoPadraoWidget(std::nullopt, [] {}, QStringLiteral("Confirmar")));
  botoes->addWidget(new BotaoPadraoWidget(QColor::fromRgba(0xFFED5565), [] {}, QStringLiteral("Excluir")));
  // Gets an empty callback where the two buttons before it get lambdas.
  botoes->addWidget(new BotaoPadraoWidget(std::nullopt, {}, QStringLiteral("Desabilitado")));
  botoes->addStretch(1);
  coluna->addLayout(botoes);
  coluna->addStretch(1);
  // The form is checked once before showing, with Documento empty and no dropdown item chosen, so
  // both validators above come into play.
  form->validate();
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a platform or a display server the app draws offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  Tema::aplicar(app);

  QCommandLineParser cli;
  cli.addHelpOption();
  // With no --rota the accesses screen is shown.
  const QCommandLineOption rota(QStringLiteral("rota"), QStringLiteral("route name"), QStringLiteral("nome"),
                                QStringLiteral("/acessos"));
  const QCommandLineOption saida(QStringLiteral("saida"), QStringLiteral("PNG file"), QStringLiteral("arquivo"));
  const QCommandLineOption largura(QStringLiteral("largura"), QStringLiteral("width"), QStringLiteral("px"),
                                   QStringLiteral("1000"));
  const QCommandLineOption altura(QStringLiteral("altura"), QStringLiteral("height"), QStringLiteral("px"),
                                  QStringLiteral("750"));
  const QCommandLineOption argumentos(QStringLiteral("args"), QStringLiteral("route arguments (JSON object)"),
                                      QStringLiteral("json"));
  const QCommandLineOption dialogo(QStringLiteral("dialogo"), QStringLiteral("padrao, callback, erro-validar, erro-validar-confirmacao, atualizando or atualizados"),
                                   QStringLiteral("tipo"));
  const QCommandLineOption mensagem(QStringLiteral("mensagem"), QStringLiteral("message of the padrao dialog"),
                                    QStringLiteral("texto"), QStringLiteral("Acesso excluído com sucesso!"));
  const QCommandLineOption qualidade(QStringLiteral("qualidade"), QStringLiteral("CLASSE,TAXA,LATENCIA,ROTULO"),
                                     QStringLiteral("valores"));
  const QCommandLineOption formulario(QStringLiteral("formulario"), QStringLiteral("the form controls in a frame"));
  const QCommandLineOption pin(QStringLiteral("pin"), QStringLiteral("stored PIN"), QStringLiteral("pin"));
  const QCommandLineOption validar(QStringLiteral("validar"),
                                   QStringLiteral("press the main button of the PIN form or of the wizard step"));
  const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("session log on"));
  const QCommandLineOption aviso(QStringLiteral("aviso"), QStringLiteral("short notice"), QStringLiteral("texto"));
  const QCommandLineOption acessos(QStringLiteral("acessos"), QStringLiteral("plaintext connection data (JSON)"),
                                   QStringLiteral("arquivo"));
  const QCommandLineOption selecionado(QStringLiteral("selecionado"), QStringLiteral("index of the selected access"),
                                       QStringLiteral("n"), QStringLiteral("0"));
  const QCommandLineOption excluir(QStringLiteral("excluir"), QStringLiteral("state of the delete-access dialog"),
                                   QStringLiteral("estado"));
  const QCommandLineOption etapa(QStringLiteral("etapa"), QStringLiteral("wizard step to show"), QStringLiteral("n"));
  const QCommandLineOption ocupado(QStringLiteral("ocupado"), QStringLiteral("the wizard step while registering"));
  const QCommandLineOption preencher(QStringLiteral("preencher"), QStringLiteral("texts of the wizard's fields, comma-separated"),
                                     QStringLiteral("textos"));
  cli.addOptions({rota, saida, largura, altura, argumentos, dialogo, mensagem, qualidade, formulario, pin, validar, log,
                  aviso, acessos, selecionado, excluir, etapa, ocupado, preencher});
  cli.process(app);
  // The output file is the only required option; without it the program exits with 2.
  if (!cli.isSet(saida)) {
    std::fprintf(stderr, "cn_screenshot: --saida is required\n");
    return 2;
  }

  // The in-memory store is made the default before any view is built, so every read of a validator
  // or PIN finds these values.
  auto store = std::make_shared<MemorySecureStore>();
  store->valores.insert(QString::fromUtf8(SecureStore::kValidationToken), QStringLiteral("1A2B3C4D00112233445566EF"));
  // A PIN is stored only with --pin; without it the store holds just the validator.
  if (cli.isSet(pin)) store->valores.insert(QString::fromUtf8(SecureStore::kPassword), cli.value(pin));
  SecureStore::definirPadrao(store);
  RegistroLog::instancia().ativo = cli.isSet(log);

  // An unknown --excluir name exits with 2 before any window exists.
  const EstadoExcluir* estadoDoDialogo = nullptr;
  if (cli.isSet(excluir)) {
    estadoDoDialogo = estadoExcluir(cli.value(excluir));
    if (estadoDoDialogo == nullptr) {
      std::fprintf(stderr, "cn_screenshot: unknown --excluir %s\n", qPrintable(cli.value(excluir)));
      return 2;
    }
  }
  // The dialog's calls go to a fake service of this process; the removed list stays in memory.
  std::unique_ptr<fake::FakeWebService> servico;
  if (estadoDoDialogo != nullptr) {
    // The API address is pointed at the fake service before the dialog opens at 100 ms; both paths
    // the dialog calls are scripted.
    servico = std::make_unique<fake::FakeWebService>();
    qputenv("CLOUDNORVALE_API_URL", QByteArray::fromStdString(servico->baseUrl()));
    responder(*servico, "Servidor/VerificaNecessidadePalavraChave", estadoDoDialogo->necessidade,
              estadoDoDialogo->atrasoNecessidadeMs);
    responder(*servico, "Servidor/VerificarPalavraChave", estadoDoDialogo->verificar, estadoDoDialogo->atrasoVerificarMs);
  }

  WidgetUpdateRoute* estado = nullptr;
  if (cli.isSet(acessos)) {
    // The whole file is read and parsed once.
    QFile arquivo(cli.value(acessos));
    if (!arquivo.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cn_screenshot: cannot read %s\n", qPrintable(cli.value(acessos)));
      return 2;
    }
    auto dados = std::make_shared<ConexaoCloudUpdate>(ConexaoCloudUpdate::fromJsonText(arquivo.readAll()));
    WidgetUpdateRoute::Servicos sv;
    sv.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
    // Each call returns a fresh copy of the parsed data, so changes made to one answer do not
    // reach the next.
    sv.getConexaoCloud = [dados]() -> QCoro::Task<ConexaoCloudUpdate> { co_return ConexaoCloudUpdate(*dados); };
    estado = new WidgetUpdateRoute(sv);
    auto carga = estado->getAcess();
    // Blocks until the accesses are loaded, so the selection below sees them.
    QCoro::waitFor(carga);
    // An index out of range, such as -1 or 5 with two accesses, selects nothing.
    const int n = cli.value(selecionado).toInt();
    estado->selectAcess(n >= 0 && n < estado->acessos().size() ? std::optional<Acesso>(estado->acessos().at(n))
                                                               : std::nullopt);
  } else {
    estado = new WidgetUpdateRoute;
  }
  // The closing screen's flow must not end this program before its picture is taken.
  WindowManagerRoute::definirEncerrar([] {});
  // Closing a dialog's window must not end the program either.
  QApplication::setQuitOnLastWindowClosed(false);
  CloudNorvale raiz(estado);
  raiz.setWindowFlag(Qt::FramelessWindowHint, true);
  // A fixed frameless size makes the picture exactly --largura × --altura.
  raiz.setFixedSize(cli.value(largura).toInt(), cli.value(altura).toInt());

  QVariantMap args;
  if (cli.isSet(argumentos)) {
    // --args must be a JSON object; an array or bad text exits with 2 and the parser's message.
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(cli.value(argumentos).toUtf8(), &erro);
    if (!doc.isObject()) {
      std::fprintf(stderr, "cn_screenshot: --args is not a JSON object: %s\n", qPrintable(erro.errorString()));
      return 2;
    }
    args = doc.object().toVariantMap();
  }
  // The route replaces the whole navigator stack and gets the parsed arguments.
  raiz.navigator()->pushNamedAndRemoveAll(cli.value(rota), args);
  if (cli.isSet(formulario)) {
    // --formulario pushes the sample form on top of the route.
    raiz.navigator()->push(new LayoutWidget(amostraFormulario(), QStringLiteral("Formulário")), cli.value(rota));
  }
  raiz.show();

  if (cli.isSet(qualidade)) {
    // The order on the command line differs from the field order: "3,98.5,20,Boa" gives rate 98.5,
    // latency 20, class 3 and label "Boa".
    const QStringList v = cli.value(qualidade).split(QLatin1Char(','));
    if (v.size() != 4) {
      std::fprintf(stderr, "cn_screenshot: --qualidade needs CLASSE,TAXA,LATENCIA,ROTULO\n");
      return 2;
    }
    // Every connection statistics box in the window gets the same values.
    for (auto* caixa : raiz.findChildren<EstaticasConexaoWidget*>()) {
      caixa->mostrar(QualidadeConexao{v[1].toDouble(), v[2].toInt(), v[0].toInt(), v[3]});
    }
  }
  if (cli.isSet(etapa)) {
    // Only the first wizard found is used; a route without one exits with 2.
    auto* wizard = raiz.findChild<StepByStepWizardWidget*>();
    if (wizard == nullptr) {
      std::fprintf(stderr, "cn_screenshot: the route has no wizard\n");
      return 2;
    }
    // The texts fill the fields of the non-review steps in order; extra texts are ignored and
    // fewer leave the later fields as they are, so "DOC,TOKEN" fills only the first two.
    if (cli.isSet(preencher)) {
      const QStringList textos = cli.value(preencher).split(QLatin1Char(','));
      int i = 0;
      for (const auto& s : wizard->steps()) {
        if (s.isReview || !s.fields) continue;
        for (const auto& f : *s.fields)
          if (i < textos.size()) f->controller->setText(textos[i++]);
      }
    }
    // Shows the step, in its registering state with --ocupado.
    wizard->mostrarEtapa(cli.value(etapa).toInt(), cli.isSet(ocupado));
    // --validar presses the step's main button so its field checks run.
    if (cli.isSet(validar)) wizard->nextStep();
  }
  if (cli.value(dialogo) == QLatin1String("padrao")) {
    DialogsRoute::defaultDialog(raiz.navigator(), cli.value(mensagem));
  } else if (cli.value(dialogo) == QLatin1String("callback")) {
    // The returned tasks of the dialogs are not awaited; the dialogs are simply left open.
    auto t = DialogsRoute::defaultCallbackDialog(raiz.navigator(), [] () -> QCoro::Task<void> { co_return; });
    (void)t;
  } else if (cli.value(dialogo).startsWith(QLatin1String("erro-validar"))) {
    auto t = DialogsRoute::erroValidarAccessoDialog(
        raiz.navigator(), [](bool) -> QCoro::Task<void> { co_return; }, cli.value(mensagem));
    (void)t;
    // The confirmation variant presses the dialog's reset button after it opens.
    if (cli.value(dialogo) == QLatin1String("erro-validar-confirmacao")) {
      if (auto* w = raiz.findChild<ErroValidarAcessoWidget*>()) w->botaoRedefinir()->click();
    }
  } else if (cli.value(dialogo) == QLatin1String("atualizando")) {
    // A version check that takes its time keeps the dialog on view.
    ValidacaoAcessosRoute::Servicos lento;
    // A ten-second wait keeps the version check pending, and so the dialog open, past the picture.
    lento.verificaVersaoCloud = []() -> QCoro::Task<void> {
      QTimer t;
      t.start(10000);
      co_await t;
    };
    AtualizandoAcessosDialog::definirServicos(lento);
    // This dialog takes the top page rather than the navigator.
    atualizandoAcessosDialog(raiz.navigator()->topo());
  } else if (cli.value(dialogo) == QLatin1String("atualizados")) {
    acessosAtualizadosDialog(raiz.navigator());
  } else if (cli.value(dialogo) == QLatin1String("senha")) {
    auto t = ModalSenhaWidget::mostrar(raiz.navigator(), QStringLiteral("Deseja ativar recursos avançados?"),
                                       QStringLiteral("Digite a senha para ativar registros de logs avançados."),
                                       QStringLiteral("Ativar"));
    (void)t;
  } else if (cli.value(dialogo) == QLatin1String("avancado")) {
    // The dialog is given the window width.
    raiz.navigator()->pushDialog(new ModalAcessoAvancadoWidget([] {}, [] {}, raiz.width()), true);
  } else if (cli.value(dialogo) == QLatin1String("confirmar-download")) {
    // Only the user name of the remote access is set.
    AcessoRemoto a;
    a.usuario = QStringLiteral("Analista Local");
    auto t = confirmarDownloadDialog(raiz.navigator(), a, [](AcessoRemoto) -> QCoro::Task<void> { co_return; });
    (void)t;
  } else if (cli.value(dialogo) == QLatin1String("pin-habilitado")) {
    senhaHabilitadaDialog(raiz.navigator());
  } else if (cli.value(dialogo) == QLatin1String("pin-atualizado")) {
    senhaAtualizadaDialog(raiz.navigator());
  } else if (cli.value(dialogo) == QLatin1String("pin-desabilitado")) {
    senhaDesabilitadaDialog(raiz.navigator());
  } else if (cli.isSet(dialogo)) {
    std::fprintf(stderr, "cn_screenshot: unknown --dialogo %s\n", qPrintable(cli.value(dialogo)));
    return 2;
  }

  // The notice is shown over whatever is on view.
  if (cli.isSet(aviso)) AvisoHost::mostrar(raiz.navigator(), cli.value(aviso));
  // The picture waits 700 ms when a button is pressed at 100 ms, 400 ms otherwise, and 1500 ms for
  // the delete dialog.
  int espera = cli.isSet(validar) ? 700 : 400;
  if (cli.isSet(validar)) {
    // At 100 ms the top page's PIN form, if it has one, gets "Confirmar" pressed; with a wizard
    // step this is on top of nextStep above.
    QTimer::singleShot(100, &app, [&] {
      if (auto* f = raiz.navigator()->topo()->findChild<FormularioPin*>()) f->botaoConfirmar()->click();
    });
  }
  if (estadoDoDialogo != nullptr) {
    espera = 1500;
    // At 100 ms the delete dialog opens for the selected access; with none selected it gets empty
    // id and name.
    QTimer::singleShot(100, &app, [&] {
      const std::optional<Acesso>& a = estado->acesso();
      excluirAcessoDialog(raiz.navigator(), a ? a->id.value_or(QString()) : QString(),
                          a ? a->nomeUsuario.value_or(QString()) : QString());
    });
    if (estadoDoDialogo->preencher) {
      // At 700 ms the access name is typed, in upper case for "erros", whose keyword stays empty;
      // the keyword is typed only when the dialog asks for it.
      QTimer::singleShot(700, &app, [&] {
        auto* d = raiz.findChild<ExcluirAcessoDialog*>();
        if (d == nullptr) return;
        const QString nome = d->nomeUsuario();
        QTest::keyClicks(d->campoAcesso()->lineEdit(), estadoDoDialogo->nomeErrado ? nome.toUpper() : nome);
        if (d->campoPalavraChave() != nullptr && !estadoDoDialogo->nomeErrado) {
          QTest::keyClicks(d->campoPalavraChave()->lineEdit(), QStringLiteral("palavra"));
        }
        // "Confirmar" is pressed with a real mouse click so the dialog runs its own check and
        // calls the service.
        QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
      });
    }
  }

  int status = 0;
  // Takes the picture after the wait; a failed save makes the exit status 1.
  QTimer::singleShot(espera, &app, [&] {
    if (!raiz.grab().save(cli.value(saida))) {
      std::fprintf(stderr, "cn_screenshot: cannot write %s\n", qPrintable(cli.value(saida)));
      status = 1;
    }
    // quit is enough here, as the closing flow was replaced above with one that does nothing.
    app.quit();
  });
  app.exec();
  return status;
}
