// Usage: cn_screenshot --rota NAME --saida FILE.png [--largura 1000] [--altura 750]
//          [--args JSON-object] [--dialogo padrao|callback] [--mensagem TEXT]
//          [--qualidade CLASSE,TAXA,LATENCIA,ROTULO] [--formulario]
//          [--etapa N [--ocupado] [--preencher DOC,TOKEN,NOME] [--validar]]
// Shows the app's root view at the working size with NAME opened on its navigator, waits for
// it to paint and saves the window's picture. Without QT_QPA_PLATFORM it draws offscreen.
#include <QApplication>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "routes/dialogs_route.h"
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
  const QCommandLineOption etapa(QStringLiteral("etapa"), QStringLiteral("wizard step to show"), QStringLiteral("n"));
  const QCommandLineOption ocupado(QStringLiteral("ocupado"), QStringLiteral("the wizard step while registering"));
  const QCommandLineOption preencher(QStringLiteral("preencher"), QStringLiteral("texts of the wizard's fields, comma-separated"),
                                     QStringLiteral("textos"));
  const QCommandLineOption validar(QStringLiteral("validar"), QStringLiteral("validate the wizard step's fields"));
  cli.addOptions({rota, saida, largura, altura, argumentos, dialogo, mensagem, qualidade, formulario, etapa, ocupado,
                  preencher, validar});
  cli.process(app);
  if (!cli.isSet(saida)) {
    std::fprintf(stderr, "cn_screenshot: --saida is required\n");
    return 2;
  }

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
  if (cli.isSet(etapa)) {
    auto* wizard = raiz.findChild<StepByStepWizardWidget*>();
    if (wizard == nullptr) {
      std::fprintf(stderr, "cn_screenshot: the route has no wizard\n");
      return 2;
    }
    if (cli.isSet(preencher)) {
      const QStringList textos = cli.value(preencher).split(QLatin1Char(','));
      int i = 0;
      for (const auto& s : wizard->steps()) {
        if (s.isReview || !s.fields) continue;
        for (const auto& f : *s.fields)
          if (i < textos.size()) f->controller->setText(textos[i++]);
      }
    }
    wizard->mostrarEtapa(cli.value(etapa).toInt(), cli.isSet(ocupado));
    if (cli.isSet(validar)) wizard->nextStep();
  }
  if (cli.value(dialogo) == QLatin1String("padrao")) {
    DialogsRoute::defaultDialog(raiz.navigator(), cli.value(mensagem));
  } else if (cli.value(dialogo) == QLatin1String("callback")) {
    auto t = DialogsRoute::defaultCallbackDialog(raiz.navigator(), [] () -> QCoro::Task<void> { co_return; });
    (void)t;
  } else if (cli.isSet(dialogo)) {
    std::fprintf(stderr, "cn_screenshot: unknown --dialogo %s\n", qPrintable(cli.value(dialogo)));
    return 2;
  }

  int status = 0;
  QTimer::singleShot(400, &app, [&] {
    if (!raiz.grab().save(cli.value(saida))) {
      std::fprintf(stderr, "cn_screenshot: cannot write %s\n", qPrintable(cli.value(saida)));
      status = 1;
    }
    app.quit();
  });
  app.exec();
  return status;
}
