/*
 * Builds the delete-access dialog and the "Acesso removido" dialog that follows it. The
 * constructor lays out the warning, a form holding the user-name field, and the confirm and cancel
 * buttons. On the next event-loop turn it asks the service whether a keyword is needed, and
 * `_carregando` blocks confirming until that answer arrives. `_redesenhar` brings the keyword
 * field and the confirm button's caption or spinner in line with `_precisaPalavraChave` and
 * `_processando`. `_excluir` validates the form, checks the keyword when needed, queues the Id for
 * the removed-accesses list, closes the dialog and shows the success dialog; `_fechado` is set
 * before each close so that coroutines resuming later do nothing.
 */
#include "views/acessos/excluir_acesso_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "controllers/excluir_acesso_controller.h"
#include "infra/async.h"
#include "routes/black_list_route.h"
#include "routes/dialogs_route.h"
#include "routes/widget_update_route.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/form.h"
#include "widget/form/spinner.h"
#include "widget/form/text_controller.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

// The text is rich text, so any service data inserted into it must be HTML-escaped first, as the
// user name is below.
QLabel* paragrafo(const QString& html) {
  auto* l = new QLabel(html);
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  return l;
}

// The list route object lives in the coroutine's frame until the list is stored.
QCoro::Task<void> adicionarBlackList(QString id, QPointer<WidgetUpdateRoute> estado) {
  BlackListRoute rota;
  co_await rota.addBlackList(std::move(id), estado.data());
}

// A new label on each call, because `_redesenhar` puts a caption back into the button after the
// spinner has replaced it; plain text so the caption is never read as markup.
QLabel* textoConfirmar() {
  auto* l = new QLabel(QStringLiteral("Confirmar"));
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

ExcluirAcessoDialog::ExcluirAcessoDialog(QString idAcesso, QString nomeUsuario, QWidget* parent)
    : QWidget(parent), _idAcesso(std::move(idAcesso)), _nomeUsuario(std::move(nomeUsuario)) {
  setObjectName(QStringLiteral("ExcluirAcessoDialog"));
  // Equal minimum and maximum widths fix the dialog at 550 px.
  setMaximumWidth(kLarguraMaxima);
  setMinimumWidth(kLarguraMaxima);
  _palavraChaveController = new TextController(QString(), this);
  _acessoController = new TextController(QString(), this);

  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(28, 24, 28, 24);
  coluna->setSpacing(14);
  coluna->addWidget(DialogsRoute::titulo(QStringLiteral("Excluir acesso")));
  coluna->addWidget(paragrafo(QStringLiteral("Atenção, esse processo remove o acesso cadastrado em seu computador e "
                                             "<b>só pode ser refeito com a geração de um novo token.</b>")));
  // The user name comes from the service: shown as text, never as markup.
  const QString nome = _nomeUsuario.toHtmlEscaped();
  coluna->addWidget(paragrafo(QStringLiteral("Para excluir o acesso %1, digite <b>%1</b> na caixa de texto abaixo").arg(nome)));

  _formKey = new Form(this);
  _campos = new QVBoxLayout(_formKey);
  _campos->setContentsMargins(0, 0, 0, 0);
  _campos->setSpacing(10);
  CampoTextoWidget::Config acesso;
  acesso.controller = _acessoController;
  acesso.titulo = QStringLiteral("Acesso");
  acesso.counterText = QString();
  // Captures a copy of the user name. The match is exact and case-sensitive, and the empty check
  // comes first, so an empty entry reports "obrigatório" rather than "incorretamente".
  acesso.validator = [esperado = _nomeUsuario](const QString& t) -> std::optional<QString> {
    if (t.isEmpty()) return QStringLiteral("Acesso é obrigatório.");
    if (t != esperado) return QStringLiteral("Acesso digitado incorretamente");
    return std::nullopt;
  };
  _campoAcesso = new CampoTextoWidget(acesso, _formKey);
  _campos->addWidget(_campoAcesso);
  coluna->addWidget(_formKey);

  auto* botoes = new QHBoxLayout;
  // `_excluir` is started without being awaited; repeated taps are turned away by the flags it
  // checks first.
  _confirmar = new BotaoPadraoWidget(Tema::erro(), [this] { Async::iniciar(_excluir()); }, textoConfirmar(), this);
  _confirmar->setObjectName(QStringLiteral("botaoConfirmar"));
  Teclado::marcarPrincipal(_confirmar);
  // The spinner that stands in for the caption while the keyword is checked keeps its width.
  _confirmar->setMinimumWidth(_confirmar->sizeHint().width());
  _cancelar = new QPushButton(QStringLiteral("Cancelar"), this);
  _cancelar->setObjectName(QStringLiteral("botaoCancelar"));
  Teclado::marcarCancelar(_cancelar);
  _cancelar->setCursor(Qt::PointingHandCursor);
  _cancelar->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; font-size: 17px; font-weight: 600;"
                                          " border: 1px solid %1; border-radius: 5px; padding: 8px 16px; }"
                                          " QPushButton:hover { background: #F2F5F9; }")
                               .arg(Tema::primaria().name()));
  // `_fechado` is set before closing so that a keyword check still pending returns without
  // redrawing or opening the error dialog.
  connect(_cancelar, &QPushButton::clicked, this, [this] {
    _fechado = true;
    DialogsRoute::fechar(this);
  });
  botoes->addWidget(_confirmar);
  botoes->addStretch(1);
  botoes->addWidget(_cancelar);
  coluna->addLayout(botoes);

  // Started once the dialog is on its navigator, which closing it needs.
  QTimer::singleShot(0, this, [this] { Async::iniciar(_verificaNecessidadePalavraChave()); });
}

void ExcluirAcessoDialog::_redesenhar() {
  // The keyword field is built only once and goes into `_campos`, the same form as the Acesso
  // field.
  if (_precisaPalavraChave && _campoPalavraChave == nullptr) {
    CampoTextoWidget::Config palavra;
    palavra.controller = _palavraChaveController;
    palavra.titulo = QStringLiteral("Palavra-chave");
    palavra.obscureText = true;
    palavra.counterText = QString();
    palavra.validator = [](const QString& t) -> std::optional<QString> {
      if (t.isEmpty()) return QStringLiteral("Palavra-chave é obrigatório.");
      return std::nullopt;
    };
    _campoPalavraChave = new CampoTextoWidget(palavra, _formKey);
    _campos->addWidget(_campoPalavraChave);
  } else if (!_precisaPalavraChave && _campoPalavraChave != nullptr) {
    // The field is hidden at once and deleted later; clearing the pointer lets a later request
    // build it again.
    _campoPalavraChave->hide();
    _campoPalavraChave->deleteLater();
    _campoPalavraChave = nullptr;
  }
  if (_processando) {
    // The child is replaced only when it is not already of the wanted kind, so repeated redraws
    // keep the current spinner or label.
    if (qobject_cast<Spinner*>(_confirmar->child()) == nullptr) _confirmar->setChild(new Spinner(Qt::white, 20));
  } else if (qobject_cast<QLabel*>(_confirmar->child()) == nullptr) {
    _confirmar->setChild(textoConfirmar());
  }
}

QCoro::Task<void> ExcluirAcessoDialog::_verificaNecessidadePalavraChave() {
  // Detects that the dialog was destroyed while the request was awaited.
  QPointer<ExcluirAcessoDialog> self(this);
  _carregando = true;
  VerificaNecessidadePalavraChaveModel pedido;
  pedido.idAcesso = _idAcesso;
  ExcluirAcessoController controller;
  // An empty outer value means the request threw. An engaged outer value with an empty inner one
  // leaves `_precisaPalavraChave` as it was (false) but still ends loading.
  std::optional<std::optional<bool>> resposta;
  try {
    resposta = co_await controller.verificaNecessidadePalavraChave(std::move(pedido));
  } catch (const std::exception&) {
    resposta.reset();
  }
  if (!self || _fechado) co_return;
  if (resposta) {
    if (*resposta) {
      _precisaPalavraChave = **resposta;
      _redesenhar();
    }
  } else {
    // The navigator is taken before the dialog closes, because the error dialog is then shown on
    // it.
    Navigator* n = Navigator::of(this);
    _fechado = true;
    DialogsRoute::fechar(this);
    if (n != nullptr) DialogsRoute::defaultDialog(n, QString::fromUtf8(kImpossivel));
    // The dialog is gone: nothing of it is drawn again.
    co_return;
  }
  _carregando = false;
  _redesenhar();
}

QCoro::Task<void> ExcluirAcessoDialog::_excluir() {
  // No confirming while the first check runs, while a keyword check runs, or after the dialog has
  // closed.
  if (_carregando || _processando || _fechado) co_return;
  if (!_formKey->validate()) co_return;
  QPointer<ExcluirAcessoDialog> self(this);
  if (_precisaPalavraChave) {
    _processando = true;
    _redesenhar();
    VerificarPalavraChaveModel pedido;
    pedido.idAcesso = _idAcesso;
    pedido.palavraChave = _palavraChaveController->text();
    ExcluirAcessoController controller;
    std::optional<bool> sucesso;
    try {
      sucesso = co_await controller.verificarPalavraChave(std::move(pedido));
    } catch (const std::exception&) {
      sucesso.reset();
    }
    if (!self || _fechado) co_return;
    _processando = false;
    _redesenhar();
    // Covers both a false answer and an exception (empty); the error dialog opens over this one,
    // which stays open for another try.
    if (sucesso != true) {
      DialogsRoute::defaultDialog(this, QString::fromUtf8(kErroRemover));
      co_return;
    }
  }
  Navigator* n = Navigator::of(this);
  // The list is written without being awaited. The helper keeps the state as a QPointer, so it may
  // be null by the time it is stored.
  Async::iniciar(adicionarBlackList(_idAcesso, n != nullptr ? n->estado() : nullptr));
  _fechado = true;
  DialogsRoute::fechar(this);
  // Shown on the same navigator this dialog was closed on.
  if (n != nullptr) acessoExcluidoDialog(n);
}

AcessoExcluidoDialog::AcessoExcluidoDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AcessoExcluidoDialog"));
  setMinimumWidth(360);
  setMaximumWidth(ExcluirAcessoDialog::kLarguraMaxima);
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(28, 24, 28, 24);
  coluna->setSpacing(16);
  coluna->addWidget(DialogsRoute::titulo(QStringLiteral("Acesso removido")));
  coluna->addWidget(DialogsRoute::texto(QStringLiteral("O acesso foi excluído com sucesso.")));
  _ok = new BotaoPadraoWidget(std::nullopt, [this] {
    // The dialog stays below the new page.
    if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/acessos"));
  }, QStringLiteral("OK"), this);
  _ok->setObjectName(QStringLiteral("botaoOk"));
  coluna->addWidget(_ok, 0, Qt::AlignHCenter);
}

ResultadoRota excluirAcessoDialog(QWidget* context, const QString& idAcesso, const QString& nomeUsuario) {
  // The dialog is created without a parent; `DialogsRoute::mostrar` places it on the navigator of
  // `context`.
  return DialogsRoute::mostrar(context, new ExcluirAcessoDialog(idAcesso, nomeUsuario));
}

ResultadoRota acessoExcluidoDialog(QWidget* context) { return DialogsRoute::mostrar(context, new AcessoExcluidoDialog); }
