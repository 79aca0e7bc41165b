/*
 * Builds a wizard page in which a white card holds a scroll area for the current step and, below
 * it, a footer row with the step's buttons. Every change of step tears the step's widgets down and
 * builds them again from the model list in _construir. prepareSteps runs once in the constructor
 * and wires each step's onNext and onBack from its position and kind. The buttons call nextStep
 * and previousStep, which check validation and busy before running those callbacks. The review
 * step runs the registration coroutine, which shows a spinner and then picks the final step or an
 * error step from the result code.
 */
#include "widget/step_by_step/step_by_step_wizard_widget.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "infra/async.h"
#include "routes/format_input_route.h"
#include "routes/navigator.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/form.h"
#include "widget/form/spinner.h"
#include "widget/icones.h"
#include "widget/rolagem.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

// Draws the asset at the device scale. With a tint, SourceIn keeps the picture's alpha and
// replaces its colour, so the shape becomes a flat silhouette in the tint colour. A null pixmap,
// or no tint, is returned as drawn.
QPixmap desenhar(const WizardPicture& figura, qreal escala) {
  QPixmap p = Icones::imagem(figura.asset, figura.size, escala);
  if (p.isNull() || !figura.tint) return p;
  {
    QPainter pintor(&p);
    pintor.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The fill rect is given in logical units, which is what a painter uses on a pixmap that
    // carries a device pixel ratio.
    pintor.fillRect(QRect(QPoint(0, 0), p.deviceIndependentSize().toSize()), *figura.tint);
  }
  return p;
}

// Each span is HTML-escaped before any bold tags wrap it, so a typed "<" shows as text and not as
// markup; spans "Use " and bold "CPF" give "Use <b>CPF</b>".
QString html(const Message& m) {
  QString texto;
  for (const Message::Span& s : m.spans) {
    const QString pedaco = s.text.toHtmlEscaped();
    texto += s.bold ? QStringLiteral("<b>%1</b>").arg(pedaco) : pedaco;
  }
  // pre-wrap keeps every blank as typed (a double blank stays double).
  return QStringLiteral("<p style=\"white-space: pre-wrap; margin: 0;\">%1</p>").arg(texto);
}

}  // namespace

StepByStepWizardWidget::StepByStepWizardWidget(QList<StepByStepWizardModel> steps, Registro registro,
                                               QWidget* parent)
    : QWidget(parent), _steps(std::move(steps)), _registro(std::move(registro)) {
  // The card keeps between 480 and 620 px of width and is centred between zero-stretch spacers.
  // The scroll area gets stretch 1 inside the card, so extra height goes to the step's content
  // while the footer keeps its own size.
  setObjectName(QStringLiteral("StepByStepWizardWidget"));
  auto* fora = new QVBoxLayout(this);
  fora->setContentsMargins(32, 24, 32, 24);
  auto* centro = new QHBoxLayout;
  fora->addLayout(centro);
  auto* cartao = new QFrame(this);
  cartao->setObjectName(QStringLiteral("cartaoWizard"));
  cartao->setAttribute(Qt::WA_StyledBackground, true);
  cartao->setStyleSheet(QStringLiteral("#cartaoWizard { background: white; border-radius: 10px; }"));
  cartao->setMinimumWidth(480);
  cartao->setMaximumWidth(620);
  cartao->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  centro->addStretch(0);
  centro->addWidget(cartao, 1);
  centro->addStretch(0);
  auto* doCartao = new QVBoxLayout(cartao);
  doCartao->setContentsMargins(0, 24, 0, 24);
  doCartao->setSpacing(0);
  // Only the step's content scrolls: on a short window the buttons stay in sight below it.
  _rolagem = Rolagem::criar(cartao, QStringLiteral("rolagemEtapa"));
  _rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Covers both the viewport, which is the area's direct QWidget child, and the step content named
  // etapaWizard, so the white card shows through both.
  _rolagem->setStyleSheet(QStringLiteral("#rolagemEtapa, #rolagemEtapa > QWidget, #etapaWizard { background: transparent; }"));
  doCartao->addWidget(_rolagem, 1);
  _rodape = new QWidget(cartao);
  _rodape->setObjectName(QStringLiteral("rodapeWizard"));
  _botoes = new QHBoxLayout(_rodape);
  _botoes->setContentsMargins(40, 16, 40, 0);
  doCartao->addWidget(_rodape);

  prepareSteps();
  _construir();
}

// Callbacks are chosen by position first and then by kind, and the first match wins: index 0
// always advances, whatever its flags say. Both callbacks are cleared beforehand, so any that come
// with the model are dropped. For steps [intro, dados, revisão, final, erro]: 0 advances; 1
// advances or goes back; 2 runs the registration or goes back to the last field; 3 pushes
// /acessos; 4 returns to 0.
void StepByStepWizardWidget::prepareSteps() {
  for (int i = 0; i < _steps.size(); ++i) {
    StepByStepWizardModel& s = _steps[i];
    // Back is wired only for a non-empty label, the same test _construir uses before it shows the
    // back button.
    const bool temVoltar = s.backLabel && !s.backLabel->isEmpty();
    s.onNext = {};
    s.onBack = {};
    if (i == 0) {
      s.onNext = [this] { _avancar(); };
    } else if (s.isReview) {
      s.onNext = [this] { Async::iniciar(_iniciarConexaoCloud()); };
      // Going back from the review puts the focus on the last field of the previous step.
      if (temVoltar) s.onBack = [this] { _voltar(true); };
    } else if (s.isFinal) {
      s.onNext = [this] {
        if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/acessos"));
      };
    } else if (s.isError) {
      // Only the index changes here; the controllers live in the shared Field records, so the
      // typed texts survive the rebuild.
      s.onNext = [this] {
        _currentStep = 0;
        _construir();
      };
    } else if (i != _steps.size() - 1) {
      s.onNext = [this] { _avancar(); };
      if (temVoltar) s.onBack = [this] { _voltar(false); };
    }
    // An ordinary last step has nowhere to go: its main button does nothing.
  }
}

void StepByStepWizardWidget::_avancar() {
  if (_currentStep + 1 >= _steps.size()) return;
  ++_currentStep;
  // The focus is requested only after the rebuild, because the focus nodes are handed to the new
  // step's field widgets during it.
  _construir();
  _focar(_currentStep, false);
}

void StepByStepWizardWidget::_voltar(bool ultimoCampo) {
  if (_currentStep == 0) return;
  // The form still holds the fields of the step being left: each gets back the text it had
  // when the step was shown, and loses its error.
  if (_formKey != nullptr) _formKey->reset();
  --_currentStep;
  _construir();
  _focar(_currentStep, ultimoCampo);
}

void StepByStepWizardWidget::_focar(int indice, bool ultimoCampo) {
  const auto& campos = _steps[indice].fields;
  // A step without fields, or with an empty list, leaves the focus where _construir put it.
  if (!campos || campos->isEmpty()) return;
  const auto& alvo = ultimoCampo ? campos->last() : campos->first();
  if (alvo->focusNode) alvo->focusNode->requestFocus();
}

void StepByStepWizardWidget::nextStep() {
  if (_currentStep < 0 || _currentStep >= _steps.size()) return;
  const StepByStepWizardModel& s = _steps[_currentStep];
  // Validation runs only when the step has fields. It comes before the busy check, so a click
  // while busy can still show field errors.
  if (s.fields && !s.fields->isEmpty() && _formKey != nullptr && !_formKey->validate()) return;
  if (_busy) return;
  if (s.onNext) s.onNext();
}

void StepByStepWizardWidget::previousStep() {
  if (_busy || _currentStep < 0 || _currentStep >= _steps.size()) return;
  if (const auto& voltar = _steps[_currentStep].onBack) voltar();
}

// formatDocument takes precedence over trim; a field with neither flag is left as typed. The text
// is written back only when it differs, so the change this write causes finds the text already
// formatted and stops; for example, trim turns "  ana " into "ana".
void StepByStepWizardWidget::atualizaTexto(Field& field, const QString& text) {
  QString novo;
  if (field.formatDocument) {
    novo = FormatInputRoute().formatCnpjCpf(text);
  } else if (field.trim) {
    novo = text.trimmed();
  } else {
    return;
  }
  if (novo != field.controller->text()) field.controller->setText(novo);
}

QCoro::Task<void> StepByStepWizardWidget::_iniciarConexaoCloud() {
  if (_busy) co_return;
  // The review shows the same controllers as the earlier steps, so this checks again exactly what
  // was typed.
  if (_formKey != nullptr && !_formKey->validate()) co_return;
  const StepByStepWizardModel& revisao = _steps[_currentStep];
  // A by-value copy of the shared pointers, so the registration gets a list that is independent of
  // _steps.
  const QList<std::shared_ptr<Field>> campos = revisao.fields.value_or(QList<std::shared_ptr<Field>>{});
  _busy = true;
  _mostrarOcupado();

  // After the co_await this object may already be destroyed; vivo is the only thing checked before
  // any member is touched.
  QPointer<StepByStepWizardWidget> vivo(this);
  std::optional<int> resultado;
  try {
    // Without a registration function the result stays empty and the flow goes to the first error
    // step.
    if (_registro) resultado = co_await _registro(this, campos);
  } catch (const std::exception&) {
    resultado = std::nullopt;
  }
  // The page may have been closed while the registration ran.
  if (!vivo) co_return;

  auto indice = [this](auto&& escolhe) {
    for (int i = 0; i < _steps.size(); ++i)
      if (escolhe(_steps[i])) return i;
    return -1;
  };
  int destino = -1;
  // Comparing the optional with 0 is false when it is empty. Result 0 goes to the first final
  // step; result 3 goes to the error step whose errorCode is 3, or else to the first error step.
  if (resultado == 0) {
    destino = indice([](const StepByStepWizardModel& s) { return s.isFinal; });
  } else if (resultado) {
    destino = indice([&](const StepByStepWizardModel& s) { return s.isError && s.errorCode == resultado; });
  }
  if (destino < 0) destino = indice([](const StepByStepWizardModel& s) { return s.isError; });
  // When no error step exists the wizard stays on the review, but busy is cleared and the step is
  // rebuilt, so the buttons come back.
  if (destino >= 0) _currentStep = destino;
  _busy = false;
  _construir();
}

void StepByStepWizardWidget::mostrarEtapa(int indice, bool ocupado) {
  if (indice < 0 || indice >= _steps.size()) return;
  _currentStep = indice;
  _busy = ocupado;
  _construir();
}

void StepByStepWizardWidget::_mostrarOcupado() {
  if (_botaoPrincipal == nullptr) return;
  if (_busy) {
    // Busy shows a white spinner of 20 px in place of the label; otherwise the step's nextLabel is
    // shown as plain text.
    _botaoPrincipal->setChild(new Spinner(Qt::white, 20));
  } else {
    auto* rotulo = new QLabel(_steps[_currentStep].nextLabel);
    rotulo->setTextFormat(Qt::PlainText);
    _botaoPrincipal->setChild(rotulo);
  }
}

void StepByStepWizardWidget::_construir() {
  // The focused control is about to go: the wizard holds the focus meanwhile, so that it does
  // not pass on to the next control of the window (the sidebar), and hands it to the new step.
  QWidget* foco = QApplication::focusWidget();
  // Parks the focus only when it was inside the wizard, and the check at the end of the rebuild
  // relies on that.
  if (foco != nullptr && isAncestorOf(foco)) setFocus(Qt::OtherFocusReason);
  // Taken out first: the scroll area would delete it at once, maybe under its own event handler.
  if (QWidget* velho = _rolagem->takeWidget()) {
    velho->hide();
    velho->deleteLater();
  }
  _conteudo = nullptr;
  // takeAt also removes the stretches, which have no widget; only the buttons are hidden and
  // deleted later.
  while (QLayoutItem* item = _botoes->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // Cleared so that the accessors never hand out widgets that are waiting for deletion. An
  // out-of-range index leaves an empty card.
  _formKey = nullptr;
  _paragrafos.clear();
  _campos.clear();
  _botaoVoltar = nullptr;
  _botaoPrincipal = nullptr;
  if (_currentStep < 0 || _currentStep >= _steps.size()) return;
  const StepByStepWizardModel& s = _steps[_currentStep];

  _conteudo = new QWidget;
  _conteudo->setObjectName(QStringLiteral("etapaWizard"));
  auto* coluna = new QVBoxLayout(_conteudo);
  coluna->setContentsMargins(40, 8, 40, 0);
  coluna->setSpacing(14);

  _figura = new QLabel(_conteudo);
  _figura->setObjectName(QStringLiteral("figuraEtapa"));
  _figura->setAlignment(Qt::AlignCenter);
  _figura->setPixmap(desenhar(s.icon, devicePixelRatioF()));
  // The minimum height keeps room for the picture even when the pixmap could not be drawn.
  if (s.icon.size.isValid()) _figura->setMinimumHeight(s.icon.size.height());
  coluna->addWidget(_figura);

  _titulo = new QLabel(s.title, _conteudo);
  _titulo->setObjectName(QStringLiteral("tituloEtapa"));
  _titulo->setTextFormat(Qt::PlainText);
  _titulo->setWordWrap(true);
  _titulo->setAlignment(Qt::AlignCenter);
  _titulo->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: bold; color: %2;")
                             .arg(kTamanhoTitulo)
                             .arg((s.isError ? Tema::erro() : Tema::primaria()).name()));
  coluna->addWidget(_titulo);

  for (const Message& m : s.messages) {
    auto* p = new QLabel(html(m), _conteudo);
    p->setObjectName(QStringLiteral("paragrafoEtapa"));
    p->setTextFormat(Qt::RichText);
    p->setWordWrap(true);
    // Without an alignment the paragraph aligns left; it is always top-aligned.
    p->setAlignment(m.textAlign.value_or(Qt::AlignLeft) | Qt::AlignTop);
    p->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(kTamanhoParagrafo).arg(Tema::primaria().name()));
    _paragrafos << p;
    coluna->addWidget(p);
  }

  // A new Form for each build, holding only this step's fields, so validate and reset act on the
  // current step alone.
  _formKey = new Form(_conteudo);
  _formKey->setObjectName(QStringLiteral("formWizard"));
  auto* campos = new QVBoxLayout(_formKey);
  campos->setContentsMargins(0, 8, 0, 0);
  campos->setSpacing(8);
  if (s.fields) {
    for (const std::shared_ptr<Field>& f : *s.fields) {
      CampoTextoWidget::Config c;
      c.controller = f->controller.get();
      c.titulo = f->label;
      c.hint = f->label;
      c.validator = f->validator;
      Field* campo = f.get();
      // A raw pointer is enough here: the Field is owned by its shared_ptr in _steps, which
      // outlives these widgets.
      c.onChanged = [this, campo](const QString& texto) { atualizaTexto(*campo, texto); };
      c.maxLength = f->maxLength;
      c.keyboardType = f->keyboardType;
      c.inputFormatters = f->inputFormatters.value_or(QList<FiltroEntrada>{});
      if (s.isReview) {
        // Read-only, not disabled: a screen reader reaches and reads what is to be reviewed.
        c.readOnly = true;
        c.counterText = QString();
      } else {
        c.focusNode = f->focusNode.get();
        c.tooltip = f->tooltip.value_or(QString());
        if (!f->showCounter) c.counterText = QString();
      }
      auto* widget = new CampoTextoWidget(c, _formKey);
      _campos << widget;
      campos->addWidget(widget);
    }
  }
  coluna->addWidget(_formKey);
  coluna->addStretch(1);

  QHBoxLayout* botoes = _botoes;
  _botaoPrincipal = new BotaoPadraoWidget(std::nullopt, [this] { nextStep(); }, s.nextLabel, _rodape);
  _botaoPrincipal->setMinimumWidth(140);
  // Return pressed in one of the step's fields presses this button.
  Teclado::marcarPrincipal(_botaoPrincipal);
  // With a back button, back sits on the left and the main button on the right; alone, the main
  // button is centred between two stretches.
  if (s.backLabel && !s.backLabel->isEmpty()) {
    _botaoVoltar = new QPushButton(*s.backLabel, _rodape);
    _botaoVoltar->setObjectName(QStringLiteral("botaoVoltarWizard"));
    _botaoVoltar->setFlat(true);
    _botaoVoltar->setCursor(Qt::PointingHandCursor);
    _botaoVoltar->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; font-size: %1px;"
                                               " font-weight: 600; color: %2; padding: 8px 12px; }")
                                    .arg(kTamanhoVoltar)
                                    .arg(Tema::primaria().name()));
    connect(_botaoVoltar, &QPushButton::clicked, this, [this] { previousStep(); });
    botoes->addWidget(_botaoVoltar);
    botoes->addStretch(1);
    botoes->addWidget(_botaoPrincipal);
  } else {
    botoes->addStretch(1);
    botoes->addWidget(_botaoPrincipal);
    botoes->addStretch(1);
  }
  _rolagem->setWidget(_conteudo);
  // The main button was just built with its label, so a rebuild while busy, as mostrarEtapa
  // allows, puts the spinner back.
  if (_busy) _mostrarOcupado();
  // True only when the focus was parked at the start of the rebuild, so a rebuild never takes the
  // focus from elsewhere in the window.
  if (hasFocus()) _focarEtapa();
}

void StepByStepWizardWidget::_focarEtapa() {
  for (CampoTextoWidget* c : std::as_const(_campos)) {
    // Every field of a review step is read-only, so on the review the focus goes to the main
    // button.
    if (!c->lineEdit()->isReadOnly()) {
      c->lineEdit()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  if (_botaoPrincipal != nullptr) _botaoPrincipal->setFocus(Qt::OtherFocusReason);
}
