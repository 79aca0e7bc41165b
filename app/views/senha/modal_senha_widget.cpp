/*
 * Implements the password dialog of the advanced access. The constructor builds the title,
 * message, a Form with one hidden "Senha" field and its eye toggle, a hidden error label, and the
 * Cancelar and confirm row. mostrar hands a new instance to DialogsRoute and turns its result into
 * a bool. The confirm button starts _validar, which clears the error, validates the field and asks
 * LoginController to check the password. It then either closes the dialog with true or shows the
 * error; Cancelar closes it with false.
 */
#include "views/senha/modal_senha_widget.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controllers/login_controller.h"
#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/icones.h"
#include "widget/tema.h"
#include "widget/teclado.h"

ModalSenhaWidget::ModalSenhaWidget(QString title, QString message, QString confirmLabel, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ModalSenhaWidget"));
  setFixedWidth(420);
  const QString cor = Tema::primaria().name();
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 24, 24, 16);
  coluna->setSpacing(12);
  auto* titulo = new QLabel(title, this);
  titulo->setObjectName(QStringLiteral("tituloModalSenha"));
  titulo->setTextFormat(Qt::PlainText);
  titulo->setWordWrap(true);
  titulo->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500; color: %1;").arg(cor));
  coluna->addWidget(titulo);
  auto* mensagem = new QLabel(message, this);
  mensagem->setObjectName(QStringLiteral("mensagemModalSenha"));
  mensagem->setTextFormat(Qt::PlainText);
  mensagem->setWordWrap(true);
  mensagem->setAlignment(Qt::AlignLeft);
  mensagem->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(cor));
  coluna->addWidget(mensagem);

  _form = new Form(this);
  auto* colunaForm = new QVBoxLayout(_form);
  colunaForm->setContentsMargins(0, 0, 0, 0);
  _olho = new QToolButton;
  _olho->setObjectName(QStringLiteral("olhoModalSenha"));
  _olho->setAccessibleName(QStringLiteral("Mostrar senha"));
  _olho->setAutoRaise(true);
  _olho->setIconSize(QSize(22, 22));
  _olho->setCursor(Qt::PointingHandCursor);
  _olho->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  _senha = new TextController(QString(), this);
  CampoTextoWidget::Config c;
  c.controller = _senha;
  c.titulo = QStringLiteral("Senha");
  c.obscureText = true;
  c.suffixIcon = _olho;
  c.counterText = QString();
  // Only emptiness is checked locally; whether the password is right is decided by the service.
  c.validator = [](const QString& t) -> std::optional<QString> {
    if (t.isEmpty()) return QStringLiteral("Informe a senha.");
    return std::nullopt;
  };
  _campo = new CampoTextoWidget(std::move(c), _form);
  colunaForm->addWidget(_campo);
  coluna->addWidget(_form);
  _erroRotulo = new QLabel(this);
  _erroRotulo->setObjectName(QStringLiteral("erroModalSenha"));
  _erroRotulo->setTextFormat(Qt::PlainText);
  _erroRotulo->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(Tema::erro().name()));
  _erroRotulo->hide();
  coluna->addWidget(_erroRotulo);
  // _oculto starts true, so two toggles leave it true while setting the echo mode, icon and
  // tooltip through the same code as a click.
  _alternarOlho();
  _alternarOlho();  // icon and tooltip of the hidden state
  connect(_olho, &QToolButton::clicked, this, &ModalSenhaWidget::_alternarOlho);

  auto* botoes = new QHBoxLayout;
  botoes->addStretch(1);
  auto* cancelar = new QPushButton(QStringLiteral("Cancelar"), this);
  cancelar->setObjectName(QStringLiteral("cancelarModalSenha"));
  cancelar->setCursor(Qt::PointingHandCursor);
  cancelar->setFlat(true);
  cancelar->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; font-size: 16px; padding: 8px 16px; }"
                                         " QPushButton:hover { background: rgba(0, 44, 89, 20); }")
                              .arg(cor));
  // false is the result mostrar receives for a cancel.
  connect(cancelar, &QPushButton::clicked, this, [this] { DialogsRoute::fechar(this, false); });
  _cancelar = cancelar;
  Teclado::marcarCancelar(cancelar);
  botoes->addWidget(cancelar);
  // The click starts _validar as a detached task; the dialog's result comes only from the fechar
  // call inside it.
  auto* confirmar = new BotaoPadraoWidget(std::nullopt, [this] { Async::iniciar(_validar()); }, confirmLabel, this);
  Teclado::marcarPrincipal(confirmar);
  _confirmar = confirmar;
  botoes->addWidget(_confirmar);
  coluna->addLayout(botoes);
}

QCoro::Task<bool> ModalSenhaWidget::mostrar(QWidget* context, QString title, QString message, QString confirmLabel) {
  const QVariant r = co_await DialogsRoute::mostrar(context, new ModalSenhaWidget(title, message, confirmLabel));
  // A dialog removed without fechar yields an empty QVariant, whose toBool is false.
  co_return r.toBool();
}

void ModalSenhaWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus is set on the next event-loop pass, after showing completes. With the line edit as the
  // timer's context, the call is dropped if the edit is destroyed first.
  QTimer::singleShot(0, _campo->lineEdit(), [e = _campo->lineEdit()] { e->setFocus(Qt::OtherFocusReason); });
}

void ModalSenhaWidget::_alternarOlho() {
  // Flip first, then apply. For example, once hidden, the icon is visibility.svg and the tooltip
  // "Mostrar senha", describing what the next click does.
  _oculto = !_oculto;
  _campo->lineEdit()->setEchoMode(_oculto ? QLineEdit::Password : QLineEdit::Normal);
  _olho->setIcon(Icones::icone(_oculto ? QStringLiteral("assets/icons/visibility.svg")
                                       : QStringLiteral("assets/icons/visibility_off.svg")));
  _olho->setToolTip(_oculto ? QStringLiteral("Mostrar senha") : QStringLiteral("Ocultar senha"));
}

void ModalSenhaWidget::_mostrarErro(std::optional<QString> erro) {
  _erro = std::move(erro);
  // An absent error gives empty text and a hidden label; any message shows it.
  _erroRotulo->setText(_erro.value_or(QString()));
  _erroRotulo->setVisible(_erro.has_value());
}

QCoro::Task<void> ModalSenhaWidget::_validar() {
  QPointer<ModalSenhaWidget> self(this);
  // Cleared first, so an old "Senha incorreta." does not stay over a new attempt.
  _mostrarErro(std::nullopt);
  if (!_form->validate()) co_return;
  LoginController login;
  const ReturnAPI resposta = co_await login.validarAcessoAvancado(_senha->text());
  // The dialog may have been closed during the call; then nothing of it is touched.
  if (!self) co_return;
  // Accepted only when sucesso is present, is a boolean and is true. A missing field, a string or
  // false all count as refused.
  const bool aceito = resposta.sucesso && resposta.sucesso->is_boolean() && resposta.sucesso->get<bool>();
  if (aceito) {
    DialogsRoute::fechar(this, true);
  } else {
    _mostrarErro(QStringLiteral("Senha incorreta."));
  }
}
