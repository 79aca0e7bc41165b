/*
 * Builds the parts shared by the PIN screens: a digits-only PIN field with a show/hide eye, the
 * validation rules, and a stored-PIN read that turns store failures into a dialog. It also builds
 * the FormularioPin card. Its constructor lays out the picture, title, paragraphs, a width-bounded
 * Form and the Confirmar button. Subclasses fill that Form through adicionarCampo, and the
 * button's click calls their confirmar. definirOcupado swaps the button's caption between text and
 * a spinner.
 */
#include "views/senha/formulario_pin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "infra/erro_app.h"
#include "routes/dialogs_route.h"
#include "routes/password_route.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/spinner.h"
#include "widget/icones.h"
#include "widget/rolagem.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {
const QString kOlho = QStringLiteral("assets/icons/Senha não visivél.svg");

// A fresh label is built for each use, because definirOcupado hands a new child to the button
// every time it goes back to idle.
QLabel* textoConfirmar() {
  auto* l = new QLabel(QStringLiteral("Confirmar"));
  l->setTextFormat(Qt::PlainText);
  return l;
}
}  // namespace

CampoTextoWidget* criarCampoPin(const QString& titulo, TextController* controller, Validador validador,
                                std::optional<int> maximo, QWidget* parent) {
  auto* olho = new QToolButton;
  olho->setObjectName(QStringLiteral("olhoPin"));
  // Named by its field: a form has up to three of them.
  olho->setAccessibleName(QStringLiteral("Mostrar ") + titulo);
  olho->setIcon(Icones::icone(kOlho));
  olho->setIconSize(QSize(24, 24));
  olho->setAutoRaise(true);
  olho->setCursor(Qt::PointingHandCursor);
  olho->setFocusPolicy(Qt::StrongFocus);
  olho->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));

  CampoTextoWidget::Config c;
  c.controller = controller;
  c.titulo = titulo;
  c.validator = std::move(validador);
  c.maxLength = maximo;
  c.obscureText = true;
  c.suffixIcon = olho;
  // Hints a digit keyboard to input methods; the filter below blocks any typed character other
  // than 0 to 9.
  c.keyboardType = Qt::ImhDigitsOnly;
  c.counterText = QString();
  c.inputFormatters = {FiltrosEntrada::permitir(QRegularExpression(QStringLiteral("[0-9]")))};
  auto* campo = new CampoTextoWidget(std::move(c), parent);
  // The eye flips the line edit's echo mode directly. With campo as context, the connection ends
  // when the field is destroyed.
  QObject::connect(olho, &QToolButton::clicked, campo, [campo] {
    QLineEdit* e = campo->lineEdit();
    e->setEchoMode(e->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
  });
  return campo;
}

Validador regraPin(const QString& mensagem, bool minimoSeis, const TextController* pin) {
  // pin is held through a QPointer, so if its controller is destroyed the equality check is
  // skipped rather than touching freed memory.
  return [mensagem, minimoSeis, pin = QPointer<const TextController>(pin)](const QString& t) -> std::optional<QString> {
    // The order matters. With minimoSeis set, "" returns mensagem and "123" fails the minimum
    // before any comparison. Only "123456" against a different pin reaches the mismatch message.
    if (t.isEmpty()) return mensagem;
    if (minimoSeis && t.size() < 6) return QStringLiteral("O PIN deve possuir no mínimo 6 caracteres");
    if (pin && t != pin->text()) return QStringLiteral("Os PINs não se coincidem");
    return std::nullopt;
  };
}

QCoro::Task<std::optional<std::optional<QString>>> lerPinGuardado(QPointer<QWidget> context) {
  try {
    PasswordRoute rota;
    // get yields optional<QString>; wrapping it keeps "no PIN stored" apart from the outer none of
    // a failed read.
    co_return std::optional<std::optional<QString>>(co_await rota.get());
  } catch (const std::exception& e) {
    // A context destroyed during the await is null here, so no dialog is opened on it.
    if (context) FormularioPin::mostrarErro(context, e);
  }
  co_return std::nullopt;
}

QWidget* FormularioPin::titulo(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setObjectName(QStringLiteral("tituloPin"));
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  return l;
}

void FormularioPin::mostrarErro(QWidget* context, const std::exception& erro) {
  DialogsRoute::defaultDialog(context, textoDoErro(erro));
}

QVBoxLayout* FormularioPin::cartaoBranco(QWidget* corpo, int margemLateral) {
  auto* fora = new QVBoxLayout(corpo);
  fora->setContentsMargins(24, 24, 24, 24);
  auto* c = new QFrame(corpo);
  c->setObjectName(QStringLiteral("cartaoPin"));
  // Without this attribute a plain QFrame subclass would not paint the stylesheet's white
  // background.
  c->setAttribute(Qt::WA_StyledBackground, true);
  c->setStyleSheet(QStringLiteral("#cartaoPin { background: white; border-radius: 5px; }"));
  fora->addWidget(c, 1);
  auto* dentro = new QVBoxLayout(c);
  dentro->setContentsMargins(0, 0, 0, 0);
  // On a short window the card's content scrolls, the focused field in view; its fields keep
  // their height.
  QScrollArea* rolagem = Rolagem::criar(c, QStringLiteral("rolagemPin"));
  rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dentro->addWidget(rolagem);
  QVBoxLayout* coluna = Rolagem::colunaRolavel(rolagem, QStringLiteral("conteudoPin"));
  // margemLateral sets only the left and right padding; the top and bottom are fixed at 32.
  coluna->setContentsMargins(margemLateral, 32, margemLateral, 32);
  coluna->setSpacing(16);
  return coluna;
}

FormularioPin::FormularioPin(QWidget* tituloWidget, const QStringList& paragrafos, int larguraImagem, QWidget* parent)
    : QWidget(parent) {
  QVBoxLayout* coluna = cartaoBranco(this, 48);
  QWidget* cartao = coluna->parentWidget();
  // Stretches before and after the content centre it vertically when the card is taller than what
  // it holds.
  coluna->addStretch(1);
  auto* imagem = new QLabel(cartao);
  // The picture is square, larguraImagem on each side, and rendered for this widget's pixel ratio.
  imagem->setPixmap(Icones::imagem(QStringLiteral("assets/icons/Senha 2.svg"), QSize(larguraImagem, larguraImagem),
                                   devicePixelRatioF()));
  imagem->setAlignment(Qt::AlignCenter);
  coluna->addWidget(imagem);
  coluna->addWidget(tituloWidget);
  for (const QString& p : paragrafos) {
    auto* l = new QLabel(p, cartao);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
    coluna->addWidget(l);
  }

  _form = new Form(cartao);
  _campos = new QVBoxLayout(_form);
  _campos->setContentsMargins(0, 8, 0, 0);
  _campos->setSpacing(8);
  auto* linhaForm = new QHBoxLayout;
  linhaForm->addStretch(1);
  _form->setMinimumWidth(360);
  _form->setMaximumWidth(480);
  // Stretch factors 1:4:1 give the form about two thirds of the row, kept between 360 and 480 px.
  linhaForm->addWidget(_form, 4);
  linhaForm->addStretch(1);
  coluna->addLayout(linhaForm);

  // The click calls the pure virtual confirmar, so each screen decides what Confirmar does.
  _botao = new BotaoPadraoWidget(std::nullopt, [this] { confirmar(); }, textoConfirmar(), cartao);
  _botao->setMinimumWidth(160);
  Teclado::marcarPrincipal(_botao);
  coluna->addWidget(_botao, 0, Qt::AlignHCenter);
  coluna->addStretch(1);
}

CampoTextoWidget* FormularioPin::adicionarCampo(CampoTextoWidget* campo) {
  campo->setParent(_form);
  _campos->addWidget(campo);
  return campo;
}

void FormularioPin::definirOcupado(bool ocupado) {
  // A repeated value does nothing, so the caption is not rebuilt and no extra spinner or label is
  // created.
  if (_ocupado == ocupado) return;
  _ocupado = ocupado;
  if (ocupado) {
    _botao->setChild(new Spinner(Qt::white, 18));
  } else {
    _botao->setChild(textoConfirmar());
  }
}
