// Usage: cn_screenshot --rota NAME --saida FILE.png [--largura 1000] [--altura 750]
//          [--args JSON-object] [--dialogo padrao|callback] [--mensagem TEXT]
//          [--qualidade CLASSE,TAXA,LATENCIA,ROTULO] [--formulario]
//          [--pin PIN] [--validar] [--log] [--aviso TEXT]
// --dialogo also takes senha, avancado, confirmar-download, pin-habilitado, pin-atualizado and
// pin-desabilitado. The secure store is an in-memory one holding a device validator and, with
// --pin, that PIN. --validar presses "Confirmar" of a PIN form so its field errors show; --log
// switches the session log on (the support screen's chip); --aviso
// shows TEXT as a short notice at the bottom.
// Shows the app's root view at the working size with NAME opened on its navigator, waits for
// it to paint and saves the window's picture. Without QT_QPA_PLATFORM it draws offscreen.
#include <QApplication>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "infra/async.h"
#include "infra/registro_log.h"
#include "memory_secure_store.h"
#include "routes/dialogs_route.h"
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
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/form.h"
#include "widget/layout/estaticas_conexao_widget.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"

namespace {

// The form controls in their states (filled, error, disabled, hint), inside the frame.
QWidget* amostraFormulario() {
  auto* form = new Form;
  auto* coluna = new QVBoxLayout(form);
  coluna->setContentsMargins(32, 24, 32, 24);
  coluna->setSpacing(12);
  CampoTextoWidget::Config doc;
  doc.titulo = QStringLiteral("Documento");
  doc.hint = QStringLiteral("Documento");
  doc.maxLength = 14;
  doc.validator = [](const QString& t) -> std::optional<QString> {
    if (t.isEmpty()) return QStringLiteral("Documento é obrigatório.");
    return std::nullopt;
  };
  doc.tooltip = QStringLiteral("O documento do contrato pode ser um CNPJ ou um CPF.");
  coluna->addWidget(new CampoTextoWidget(doc));
  CampoTextoWidget::Config nome;
  nome.titulo = QStringLiteral("Nome");
  nome.controller = new TextController(QStringLiteral("Empresa Exemplo"), form);
  nome.enabled = false;
  nome.counterText = QString();
  coluna->addWidget(new CampoTextoWidget(nome));
  DropdownPesquisaWidget::Config drop;
  drop.titulo = QStringLiteral("Acesso");
  drop.hint = QStringLiteral("Clique para selecionar o analista");
  drop.textos = {QStringLiteral("ana"), QStringLiteral("bruno")};
  drop.validator = [](int i) -> std::optional<QString> {
    if (i < 0) return QStringLiteral("O suporte é obrigatório.");
    return std::nullopt;
  };
  coluna->addWidget(new DropdownPesquisaWidget(drop));
  auto* botoes = new QHBoxLayout;
  botoes->addWidget(new BotaoPadraoWidget(std::nullopt, [] {}, QStringLiteral("Confirmar")));
  botoes->addWidget(new BotaoPadraoWidget(QColor::fromRgba(0xFFED5565), [] {}, QStringLiteral("Excluir")));
  botoes->addWidget(new BotaoPadraoWidget(std::nullopt, {}, QStringLiteral("Desabilitado")));
  botoes->addStretch(1);
  coluna->addLayout(botoes);
  coluna->addStretch(1);
  form->validate();
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  Tema::aplicar(app);

  QCommandLineParser cli;
  cli.addHelpOption();
  const QCommandLineOption rota(QStringLiteral("rota"), QStringLiteral("route name"), QStringLiteral("nome"),
                                QStringLiteral("/acessos"));
  const QCommandLineOption saida(QStringLiteral("saida"), QStringLiteral("PNG file"), QStringLiteral("arquivo"));
  const QCommandLineOption largura(QStringLiteral("largura"), QStringLiteral("width"), QStringLiteral("px"),
                                   QStringLiteral("1000"));
  const QCommandLineOption altura(QStringLiteral("altura"), QStringLiteral("height"), QStringLiteral("px"),
                                  QStringLiteral("750"));
  const QCommandLineOption argumentos(QStringLiteral("args"), QStringLiteral("route arguments (JSON object)"),
                                      QStringLiteral("json"));
  const QCommandLineOption dialogo(QStringLiteral("dialogo"), QStringLiteral("padrao or callback"),
                                   QStringLiteral("tipo"));
  const QCommandLineOption mensagem(QStringLiteral("mensagem"), QStringLiteral("message of the padrao dialog"),
                                    QStringLiteral("texto"), QStringLiteral("Acesso excluído com sucesso!"));
  const QCommandLineOption qualidade(QStringLiteral("qualidade"), QStringLiteral("CLASSE,TAXA,LATENCIA,ROTULO"),
                                     QStringLiteral("valores"));
  const QCommandLineOption formulario(QStringLiteral("formulario"), QStringLiteral("the form controls in a frame"));
  const QCommandLineOption pin(QStringLiteral("pin"), QStringLiteral("stored PIN"), QStringLiteral("pin"));
  const QCommandLineOption validar(QStringLiteral("validar"), QStringLiteral("press Confirmar of the PIN form"));
  const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("session log on"));
  const QCommandLineOption aviso(QStringLiteral("aviso"), QStringLiteral("short notice"), QStringLiteral("texto"));
  cli.addOptions({rota, saida, largura, altura, argumentos, dialogo, mensagem, qualidade, formulario, pin, validar, log,
                  aviso});
  cli.process(app);
  if (!cli.isSet(saida)) {
    std::fprintf(stderr, "cn_screenshot: --saida is required\n");
    return 2;
  }

  auto store = std::make_shared<MemorySecureStore>();
  store->valores.insert(QString::fromUtf8(SecureStore::kValidationToken), QStringLiteral("1A2B3C4D00112233445566EF"));
  if (cli.isSet(pin)) store->valores.insert(QString::fromUtf8(SecureStore::kPassword), cli.value(pin));
  SecureStore::definirPadrao(store);
  RegistroLog::instancia().ativo = cli.isSet(log);

  auto* estado = new WidgetUpdateRoute;
  CloudNorvale raiz(estado);
  raiz.setWindowFlag(Qt::FramelessWindowHint, true);
  raiz.setFixedSize(cli.value(largura).toInt(), cli.value(altura).toInt());

  QVariantMap args;
  if (cli.isSet(argumentos)) {
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(cli.value(argumentos).toUtf8(), &erro);
    if (!doc.isObject()) {
      std::fprintf(stderr, "cn_screenshot: --args is not a JSON object: %s\n", qPrintable(erro.errorString()));
      return 2;
    }
    args = doc.object().toVariantMap();
  }
  raiz.navigator()->pushNamedAndRemoveAll(cli.value(rota), args);
  if (cli.isSet(formulario)) {
    raiz.navigator()->push(new LayoutWidget(amostraFormulario(), QStringLiteral("Formulário")), cli.value(rota));
  }
  raiz.show();

  if (cli.isSet(qualidade)) {
    const QStringList v = cli.value(qualidade).split(QLatin1Char(','));
    if (v.size() != 4) {
      std::fprintf(stderr, "cn_screenshot: --qualidade needs CLASSE,TAXA,LATENCIA,ROTULO\n");
      return 2;
    }
    for (auto* caixa : raiz.findChildren<EstaticasConexaoWidget*>()) {
      caixa->mostrar(QualidadeConexao{v[1].toDouble(), v[2].toInt(), v[0].toInt(), v[3]});
    }
  }
  if (cli.value(dialogo) == QLatin1String("padrao")) {
    DialogsRoute::defaultDialog(raiz.navigator(), cli.value(mensagem));
  } else if (cli.value(dialogo) == QLatin1String("callback")) {
    auto t = DialogsRoute::defaultCallbackDialog(raiz.navigator(), [] () -> QCoro::Task<void> { co_return; });
    (void)t;
  } else if (cli.value(dialogo) == QLatin1String("senha")) {
    auto t = ModalSenhaWidget::mostrar(raiz.navigator(), QStringLiteral("Deseja ativar recursos avançados?"),
                                       QStringLiteral("Digite a senha para ativar registros de logs avançados."),
                                       QStringLiteral("Ativar"));
    (void)t;
  } else if (cli.value(dialogo) == QLatin1String("avancado")) {
    raiz.navigator()->pushDialog(new ModalAcessoAvancadoWidget([] {}, [] {}, raiz.width()), true);
  } else if (cli.value(dialogo) == QLatin1String("confirmar-download")) {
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

  if (cli.isSet(aviso)) AvisoHost::mostrar(raiz.navigator(), cli.value(aviso));
  if (cli.isSet(validar)) {
    QTimer::singleShot(100, &app, [&] {
      if (auto* f = raiz.navigator()->topo()->findChild<FormularioPin*>()) f->botaoConfirmar()->click();
    });
  }

  int status = 0;
  QTimer::singleShot(cli.isSet(validar) ? 700 : 400, &app, [&] {
    if (!raiz.grab().save(cli.value(saida))) {
      std::fprintf(stderr, "cn_screenshot: cannot write %s\n", qPrintable(cli.value(saida)));
      status = 1;
    }
    app.quit();
  });
  app.exec();
  return status;
}
