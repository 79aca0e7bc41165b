/*
 * Defines the new-access wizard: its steps and field validators, the registration it runs, and the
 * view that hosts it. `StepByStepWizardRoute` builds nine steps, the last three of them error
 * steps flagged with a code. `addAccess` gives the review step every input field and hands the
 * steps, with a registration callback, to `StepByStepWizardWidget`. The default registration reads
 * the three typed fields and sends them to the login service with the Ids of earlier accesses and
 * a device validator. It then opens the returned connection data, stores credentials and, for
 * Quorix accesses, starts two clients; stored connection data is put back when a later step fails.
 * On its first show, `NovoAcessoView` copies what was typed in another open wizard.
 */
#include "views/acessos/novo_acesso_view.h"

#include <QVBoxLayout>

#include "controllers/login_controller.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "models/iniciar_conexao_cloud_model.h"
#include "routes/black_list_route.h"
#include "routes/client_probe_routes.h"
#include "routes/cryptography_route.h"
#include "routes/device_authenticator.h"
#include "routes/format_input_route.h"
#include "routes/local_store_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "routes/windows_credential_route.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"

namespace {

// The common size of the step pictures; the success picture is narrower.
constexpr QSize kTamanhoFigura(160, 120);

// Short builders for message spans and left-aligned paragraphs, so the step texts below stay
// readable.
Message::Span normal(const char* texto) { return {QString::fromUtf8(texto), false}; }
Message::Span negrito(const char* texto) { return {QString::fromUtf8(texto), true}; }
Message paragrafo(QList<Message::Span> spans) { return {std::move(spans), Qt::AlignLeft}; }
Message paragrafo(const char* texto) { return paragrafo({normal(texto)}); }

// Every asset path is under "assets/icons/"; only tinted pictures take the primary colour.
WizardPicture figura(const char* asset, bool tingida, QSize tamanho = kTamanhoFigura) {
  WizardPicture f;
  f.asset = QStringLiteral("assets/icons/") + QString::fromUtf8(asset);
  f.size = tamanho;
  if (tingida) f.tint = Tema::primaria();
  return f;
}

StepByStepWizardModel etapa(const char* titulo, WizardPicture icone, QList<Message> mensagens, const char* proximo,
                            std::optional<QString> voltar = std::nullopt) {
  StepByStepWizardModel s;
  s.title = QString::fromUtf8(titulo);
  s.icon = std::move(icone);
  s.messages = std::move(mensagens);
  s.nextLabel = QString::fromUtf8(proximo);
  s.backLabel = std::move(voltar);
  return s;
}

// An error step carries `isError` and an optional code, which distinguish the three error steps.
StepByStepWizardModel etapaDeErro(const char* titulo, std::optional<int> codigo) {
  StepByStepWizardModel s = etapa(
      titulo, figura("Erro no Cadastro de Novo Acesso.svg", false),
      {paragrafo("Alguma coisa deu errado durante o seu cadastro. Pedimos desculpas pela inconveniência. "
                 "Vamos ajudá-lo a resolver isso."),
       paragrafo("Por favor, entre em contato com o nosso suporte para obter ajuda imediata. Utilize o botão "
                 "Suporte na lateral esquerda do aplicativo para falar conosco.")},
      "Voltar ao início");
  s.isError = true;
  s.errorCode = codigo;
  return s;
}

const QString kVoltar = QStringLiteral("Voltar");

// Logs the error's text and stack under "Novo acesso: " plus the stage that failed.
void registrarFalha(const QString& etapa, const std::exception& e) {
  RegistroLog::instancia().erro(QStringLiteral("Novo acesso: ") + etapa, textoDoErro(e), stackDoErro(e));
}

}  // namespace

// ---- StepByStepWizardRoute ----

std::optional<QString> StepByStepWizardRoute::validarDocumento(const QString& texto) {
  if (texto.isEmpty()) return QStringLiteral("Documento é obrigatório.");
  // Counts what is left after `charactersOnly` strips the mask: 11 characters (CPF) or 14 (CNPJ)
  // pass, so a masked 11-character CPF is accepted and 12 characters are rejected.
  const auto n = FormatInputRoute::charactersOnly(texto).size();
  if (n == 11 || n == 14) return std::nullopt;
  return QStringLiteral("Documento é invalido.");
}

std::optional<QString> StepByStepWizardRoute::validarToken(const QString& texto) {
  if (texto.isEmpty()) return QStringLiteral("Token é obrigatório.");
  return std::nullopt;
}

std::optional<QString> StepByStepWizardRoute::validarNome(const QString& texto) {
  if (texto.isEmpty()) return QStringLiteral("Nome do usuário é obrigatório.");
  return std::nullopt;
}

StepByStepWizardRoute::StepByStepWizardRoute() {
  auto documento = std::make_shared<Field>();
  documento->label = QStringLiteral("Documento");
  // 14 is the CNPJ length; `formatDocument` applies the mask as the user types.
  documento->maxLength = 14;
  documento->inputFormatters = QList<FiltroEntrada>{FiltrosEntrada::letrasEDigitos()};
  documento->formatDocument = true;
  documento->validator = &validarDocumento;
  documento->tooltip = QStringLiteral("O documento do contrato pode ser um CNPJ ou um CPF.");

  auto token = std::make_shared<Field>();
  token->label = QStringLiteral("Token");
  // The token is trimmed by the field, so `iniciarConexaoCloud` sends it as it stands.
  token->trim = true;
  token->validator = &validarToken;

  auto nome = std::make_shared<Field>();
  nome->label = QStringLiteral("Nome do usuário");
  nome->keyboardType = Qt::ImhNoPredictiveText;
  nome->maxLength = 100;
  nome->showCounter = true;
  nome->validator = &validarNome;

  StepByStepWizardModel boasVindas =
      etapa("Cadastro de Novo Acesso ao Cloud NORVALE", figura("cadastro-de-novo-acesso 2.svg", false),
            {paragrafo({normal("Bem-vindo ao sistema "), negrito("Cloud NORVALE!")}),
             paragrafo("Vamos guiá-lo passo a passo no registro do seu acesso neste computador."),
             paragrafo("Siga as instruções com atenção para concluir o cadastro de forma rápida e segura.")},
            "Iniciar");

  StepByStepWizardModel passoDocumento = etapa(
      "Documento da Empresa", figura("Documento da Empresa.svg", true),
      {paragrafo({normal("Informe o documento de registro da sua empresa vinculado ao "), negrito("Cloud NORVALE.")}),
       paragrafo({normal("Normalmente, utilizamos o "), negrito("CNPJ"),
                  normal(" cadastrado no contrato do seu servidor em nuvem.")})},
      "Avançar", kVoltar);
  passoDocumento.fields = QList<std::shared_ptr<Field>>{documento};

  StepByStepWizardModel passoToken = etapa(
      "Token de Acesso ao Cloud", figura("Token de Acesso ao Cloud 2.svg", false),
      {paragrafo({normal("Digite o  "), negrito("Token de Acesso"), normal(" ao "), negrito("Cloud NORVALE"),
                  normal(". Esse código é essencial para validar sua conexão com o servidor.")}),
       paragrafo({normal("Dica: Caso ainda não tenha um Token ou não saiba onde encontrá-lo, entre em contato com "
                         "nosso "),
                  negrito("Suporte"), normal(" pelo botão disponível na lateral esquerda do aplicativo.")})},
      "Avançar", kVoltar);
  passoToken.fields = QList<std::shared_ptr<Field>>{token};

  StepByStepWizardModel passoNome =
      etapa("Nome de usuário", figura("Nome de usuário.svg", true),
            {paragrafo({normal("Informe o seu "), negrito("nome completo.")}),
             paragrafo("Ele será vinculado ao Token e ajudará na identificação de quem está utilizando este "
                       "computador.")},
            "Avançar", kVoltar);
  passoNome.fields = QList<std::shared_ptr<Field>>{nome};

  StepByStepWizardModel revisao =
      etapa("Revisão dos Dados", figura("Revisão dos Dados.svg", true),
            {paragrafo("Revise atentamente as informações antes de concluir o cadastro."),
             paragrafo("Certifique-se de que todos os dados estão corretos e atualizados.")},
            "Avançar", kVoltar);
  // The review step starts without fields; `addAccess` fills them in.
  revisao.isReview = true;

  StepByStepWizardModel conclusao = etapa(
      "Conclusão do Cadastro",
      figura("Conclusão do Cadastro.svg", true, QSize(kLarguraFiguraConclusao, kLarguraFiguraConclusao)),
      {paragrafo("Cadastro concluído com sucesso!"),
       paragrafo("Agora você será redirecionado para a tela principal do sistema, onde poderá visualizar e "
                 "gerenciar seus recursos com o novo acesso."),
       paragrafo("Se surgir qualquer dúvida ou problema, utilize o botão Suporte na lateral esquerda do aplicativo "
                 "para falar conosco."),
       paragrafo({normal("Obrigado por escolher o "), negrito("Cloud NORVALE"),
                  normal(". É um prazer ter você conosco!")})},
      "Ir para o acesso");
  // `_retomarDigitado` skips wizards that have reached this final step.
  conclusao.isFinal = true;

  // Order matters: the input steps come in this order, so `iniciarConexaoCloud` reads the
  // document, token and name as fields 0, 1 and 2.
  steps = {boasVindas,
           passoDocumento,
           passoToken,
           passoNome,
           revisao,
           conclusao,
           etapaDeErro("Erro no Cadastro de Novo Acesso", std::nullopt),
           etapaDeErro("Erro 101", kErroTesselink),
           etapaDeErro("Erro 102", kErroSpoolhaven)};
}

StepByStepWizardWidget* StepByStepWizardRoute::addAccess(StepByStepWizardWidget::Registro registro) {
  int r = -1;
  // Finds the first review step, if there is one.
  for (int i = 0; i < steps.size() && r < 0; ++i)
    if (steps[i].isReview) r = i;
  if (r >= 0) {
    // The review step gets the same Field objects, not copies, so a correction made on review
    // changes the value that is sent.
    QList<std::shared_ptr<Field>> todos;
    for (const StepByStepWizardModel& s : steps)
      if (!s.isReview && s.fields) todos += *s.fields;
    steps[r].fields = todos;
  }
  // An empty callback falls back to the app's own registration.
  return new StepByStepWizardWidget(steps, registro ? std::move(registro) : RegistroNovoAcesso::registro());
}

// ---- RegistroNovoAcesso ----

StepByStepWizardWidget::Registro RegistroNovoAcesso::registro() {
  return [](QWidget* contexto, QList<std::shared_ptr<Field>> campos) -> QCoro::Task<std::optional<int>> {
    // The state is null when `contexto` has no navigator; the registration then skips every state
    // step.
    Navigator* n = Navigator::of(contexto);
    return iniciarConexaoCloud(n != nullptr ? n->estado() : nullptr, std::move(campos));
  };
}

QCoro::Task<std::optional<int>> RegistroNovoAcesso::iniciarConexaoCloud(QPointer<WidgetUpdateRoute> estado,
                                                                        QList<std::shared_ptr<Field>> campos) {
  // A missing field reads as an empty string rather than indexing out of range.
  auto texto = [&](int i) { return i < campos.size() ? campos[i]->controller->text() : QString(); };
  // Read before any await: the fields belong to a screen that may close meanwhile.
  IniciarConexaoCloudModel pedido;
  pedido.documento = FormatInputRoute::charactersOnly(texto(0));
  pedido.token = texto(1);
  pedido.nomeUsuario = texto(2).trimmed();

  LocalStoreRoute local;
  std::optional<QString> anterior;
  bool gravado = false;
  try {
    // Only Ids not on the removed list are sent as earlier accesses; an access without an Id is
    // sent as an empty string.
    const QStringList removidos = co_await BlackListRoute().blackList();
    if (estado) {
      for (const Acesso& a : estado->acessos()) {
        const QString id = a.id.value_or(QString());
        if (!removidos.contains(id)) pedido.acessosAnteriores << id;
      }
    }
    pedido.validador = co_await DeviceAuthenticator().getValidation();
    // A successful answer replaces the stored connection data: keep it, to put it back if the
    // registration fails after that.
    anterior = co_await local.jsonEncrypt();

    const LoginUpdate resposta = co_await LoginController().iniciarConexaoCloud(pedido);
    // A refused answer returns empty before anything is written, so there is nothing to restore.
    if (resposta.sucesso != true) co_return std::nullopt;
    // Records whether the answer carried data to store, which decides whether a later failure
    // restores the previous data.
    gravado = LoginController::dadosParaGravar(resposta).has_value();

    // A named model: a braced temporary inside co_await is destroyed twice by this compiler.
    CryptographyModel modelo{resposta.objeto.value_or(QString()), pedido.validador};
    const int resultado = co_await postProcess(std::move(modelo), estado);
    // Any non-zero result is a client error code: the previous connection data and the state's
    // accesses are restored, and the code is returned.
    if (resultado == 0) co_return 0;
    RegistroLog::instancia().info(QStringLiteral("Novo acesso: cliente ausente (%1)").arg(resultado));
    co_await local.setJsonEncrypt(anterior);
    if (estado) co_await estado->getAcess();
    co_return resultado;
  } catch (const std::exception& e) {
    registrarFalha(QStringLiteral("falha no cadastro"), e);
  }
  // When the exception came before any data was stored, there is nothing to put back.
  if (!gravado) co_return std::nullopt;
  try {
    co_await local.setJsonEncrypt(anterior);
    if (estado) co_await estado->getAcess();
  } catch (const std::exception& e) {
    registrarFalha(QStringLiteral("falha ao restaurar os dados anteriores"), e);
  }
  co_return std::nullopt;
}

QCoro::Task<int> RegistroNovoAcesso::postProcess(CryptographyModel model, QPointer<WidgetUpdateRoute> estado) {
  const ConexaoCloudUpdate conexao = co_await CryptographyRoute::abrirForaDaInterface(std::move(model));
  // Throws when the opened data holds no accesses; `iniciarConexaoCloud` catches this and restores
  // the previous data.
  if (!conexao.acessos) throw ErroApp(QString::fromUtf8(CryptographyRoute::kErroValidacao));
  co_await WindowsCredentialRoute().createAll(*conexao.acessos);
  if (estado) co_await estado->getAcess();

  bool quorix = false;
  // A single access with Tecnologia 1 is enough to need the Quorix clients.
  for (const Acesso& a : *conexao.acessos) quorix = quorix || a.tecnologia == 1;
  if (!quorix) co_return 0;
  // Tesselink is started first; if it fails, Spoolhaven is not tried.
  if (!co_await TesselinkRoute().processRun()) co_return StepByStepWizardRoute::kErroTesselink;
  if (!co_await SpoolhavenClientRoute().processRun()) co_return StepByStepWizardRoute::kErroSpoolhaven;
  co_return 0;
}

// ---- NovoAcessoView ----

NovoAcessoView::NovoAcessoView(StepByStepWizardWidget::Registro registro, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NovoAcessoView"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  _wizard = _route.addAccess(std::move(registro));
  // The route creates the wizard without this view as parent, so it is reparented here before
  // being laid out.
  _wizard->setParent(this);
  coluna->addWidget(_wizard);
}

namespace {
// The fields typed on the wizard's input steps, in step order.
QList<std::shared_ptr<Field>> camposDigitados(const StepByStepWizardWidget* w) {
  QList<std::shared_ptr<Field>> campos;
  // Review steps are skipped because they hold the same fields again, which would list each one
  // twice.
  for (const StepByStepWizardModel& s : w->steps())
    if (!s.isReview && s.fields) campos += *s.fields;
  return campos;
}

bool algoDigitado(const QList<std::shared_ptr<Field>>& campos) {
  for (const auto& f : campos)
    if (!f->controller->text().isEmpty()) return true;
  return false;
}
}  // namespace

void NovoAcessoView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Copying happens only on the first show, so later shows never overwrite what was typed.
  if (_retomado) return;
  _retomado = true;
  _retomarDigitado();
}

void NovoAcessoView::_retomarDigitado() {
  Navigator* n = Navigator::of(this);
  // Only a view inside a navigator and still on its first step takes over typed text.
  if (n == nullptr || !n->isAncestorOf(this) || _wizard->currentStep() != 0) return;
  const QList<std::shared_ptr<Field>> meus = camposDigitados(_wizard);
  // Text already typed here is never replaced.
  if (algoDigitado(meus)) return;
  const QList<NovoAcessoView*> outros = n->findChildren<NovoAcessoView*>();
  for (auto it = outros.crbegin(); it != outros.crend(); ++it) {
    const StepByStepWizardWidget* w = (*it)->wizard();
    // Skips this view and any wizard already on its final step, whose data has been registered.
    if (*it == this || w->steps().value(w->currentStep()).isFinal) continue;
    const QList<std::shared_ptr<Field>> deles = camposDigitados(w);
    if (!algoDigitado(deles)) continue;
    // Copies by position up to the shorter list, then stops at the first wizard that had any text.
    for (qsizetype i = 0; i < meus.size() && i < deles.size(); ++i)
      meus[i]->controller->setText(deles[i]->controller->text());
    return;
  }
}

// Each call builds a new view inside the frame titled "Novo acesso".
QWidget* NovoAcessoView::pagina() { return new LayoutWidget(new NovoAcessoView, QStringLiteral("Novo acesso")); }
