/*
 * Builds a dialog route: a translucent barrier painted over the whole widget, and a white card
 * centred by a grid layout that holds the content. An accessibility factory, installed once, gives
 * assistive technology an interface built from the card. textos collects the card's visible label
 * texts in reading order. alerta decides the accessible role from the card's buttons and line
 * edits. showEvent copies the joined texts onto the buttons as their description. Every mouse
 * press stops here; only a press outside the card of a dismissible dialog emits dispensado.
 */
#include "widget/dialogo_sobreposto.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Set on a button whose description this dialog wrote, so that it is written again, never over
// one of the button's own.
constexpr const char* kDescricaoDoDialogo = "cn_descricao_dialogo";

class DialogoAcessivel : public QAccessibleWidget {
 public:
  explicit DialogoAcessivel(DialogoSobreposto* d) : QAccessibleWidget(d, QAccessible::Dialog) {}

  // Asked each time: the content may get its buttons after the dialog opened.
  QAccessible::Role role() const override { return dialogo()->alerta() ? QAccessible::AlertMessage : QAccessible::Dialog; }

  // Name is the first text and description is the remaining texts joined by newlines, both read
  // fresh on each request. With no texts, both are empty.
  QString text(QAccessible::Text t) const override {
    const QStringList textos = dialogo()->textos();
    if (t == QAccessible::Name) return textos.value(0);
    if (t == QAccessible::Description) return textos.mid(1).join(QLatin1Char('\n'));
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.modal = true;
    return s;
  }

 private:
  DialogoSobreposto* dialogo() const { return static_cast<DialogoSobreposto*>(widget()); }
};

// Qt asks each installed factory by class name. Returning nullptr for any other class leaves that
// object to other factories or to Qt's default.
QAccessibleInterface* fabricaDialogo(const QString& classe, QObject* objeto) {
  if (classe == QLatin1String("DialogoSobreposto") && objeto != nullptr && objeto->isWidgetType())
    return new DialogoAcessivel(static_cast<DialogoSobreposto*>(objeto));
  return nullptr;
}

// Visibility is checked relative to the card, so this already holds before the dialog window
// itself is shown.
bool usavel(const QWidget* w, const QWidget* raiz) { return w->isVisibleTo(raiz) && w->isEnabled(); }

}  // namespace

DialogoSobreposto::DialogoSobreposto(QWidget* conteudo, bool barrierDismissible, QWidget* parent)
    : QWidget(parent), _cartao(new QFrame(this)), _conteudo(conteudo), _dispensavel(barrierDismissible) {
  // The static initialiser runs once per process, so the factory is installed only once however
  // many dialogs are built.
  static const bool fabrica = [] {
    QAccessible::installFactory(fabricaDialogo);
    return true;
  }();
  (void)fabrica;
  setObjectName(QStringLiteral("DialogoSobreposto"));
  _cartao->setObjectName(QStringLiteral("cartaoDialogo"));
  _cartao->setStyleSheet(QStringLiteral("#cartaoDialogo { background: white; border-radius: 5px; }"));
  _cartao->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  auto* doCartao = new QVBoxLayout(_cartao);
  doCartao->setContentsMargins(0, 0, 0, 0);
  if (_conteudo != nullptr) doCartao->addWidget(_conteudo);

  auto* grade = new QGridLayout(this);
  grade->setContentsMargins(40, 24, 40, 24);
  grade->addWidget(_cartao, 0, 0, Qt::AlignCenter);
}

QStringList DialogoSobreposto::textos() const {
  struct Texto {
    QPoint onde;
    QString texto;
  };
  QList<Texto> vistos;
  // findChildren is recursive, so labels at any depth inside the content count.
  for (QLabel* l : _cartao->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(_cartao) || l->text().trimmed().isEmpty()) continue;
    // A label inside a button or a field is that control's own text.
    bool deControle = false;
    // Walks up the parents only as far as the card. A button anywhere in between marks the label
    // as part of that button.
    for (QWidget* p = l->parentWidget(); p != nullptr && p != _cartao && !deControle; p = p->parentWidget())
      deControle = qobject_cast<QAbstractButton*>(p) != nullptr;
    if (deControle) continue;
    // Rich text is turned into plain text, so markup is never read out.
    const QString texto = l->textFormat() == Qt::PlainText ? l->text()
                                                           : QTextDocumentFragment::fromHtml(l->text()).toPlainText();
    vistos.append({l->mapTo(_cartao, QPoint(0, 0)), texto.simplified()});
  }
  // Sorts by top edge, then by left edge. For example, a label at (120, 10) comes before one at
  // (0, 40). Being stable, labels at the same point keep their findChildren order.
  std::stable_sort(vistos.begin(), vistos.end(), [](const Texto& a, const Texto& b) {
    return a.onde.y() != b.onde.y() ? a.onde.y() < b.onde.y() : a.onde.x() < b.onde.x();
  });
  QStringList r;
  for (const Texto& t : vistos) r << t.texto;
  return r;
}

bool DialogoSobreposto::alerta() const {
  int botoes = 0;
  for (QAbstractButton* b : _cartao->findChildren<QAbstractButton*>())
    if (usavel(b, _cartao) && (b->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) ++botoes;
  for (QLineEdit* e : _cartao->findChildren<QLineEdit*>())
    if (usavel(e, _cartao)) return false;
  return botoes == 1;
}

void DialogoSobreposto::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A screen reader on a button reads its description: the message it answers.
  const QString mensagem = textos().join(QLatin1Char('\n'));
  for (QAbstractButton* b : _cartao->findChildren<QAbstractButton*>()) {
    // A description the button has of its own is kept. One this dialog wrote on an earlier show is
    // rewritten, so it follows the current texts.
    if (!b->accessibleDescription().isEmpty() && !b->property(kDescricaoDoDialogo).toBool()) continue;
    b->setAccessibleDescription(mensagem);
    b->setProperty(kDescricaoDoDialogo, true);
  }
}

void DialogoSobreposto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kBarreira));
}

void DialogoSobreposto::mousePressEvent(QMouseEvent* event) {
  // Accepted always, so no press reaches the widgets under the barrier.
  event->accept();
  // The card's geometry and the press position are both in this widget's coordinates, so a press
  // on the card never dismisses.
  if (_dispensavel && !_cartao->geometry().contains(event->position().toPoint())) Q_EMIT dispensado();
}
