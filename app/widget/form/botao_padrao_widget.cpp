/*
 * A push button whose caption is any child widget, centred in its layout. It is styled from one
 * colour: lighter on hover, darker when pressed, and grey when disabled. A click runs the stored
 * callback, and setOnPressed enables the button only when that callback is non-empty. setChild
 * swaps the caption, deletes the old one, and takes the accessible name from the new caption's
 * label words.
 */
#include "widget/form/botao_padrao_widget.h"

#include <QHBoxLayout>
#include <QLabel>

#include "widget/tema.h"

BotaoPadraoWidget::BotaoPadraoWidget(std::optional<QColor> cor, std::function<void()> onPressed, QWidget* child,
                                     QWidget* parent)
    : QPushButton(parent), _cor(cor.value_or(Tema::secundaria())) {
  setObjectName(QStringLiteral("BotaoPadraoWidget"));
  setCursor(Qt::PointingHandCursor);
  // Hover uses the colour 10 % lighter and press uses it darker by factor 115. The QLabel rules
  // reach the caption because the style sheet applies to the button's children.
  setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 5px; }"
                               " QPushButton:hover { background: %2; }"
                               " QPushButton:pressed { background: %3; }"
                               " QPushButton:disabled { background: rgba(0, 0, 0, 31); }"
                               " QLabel { color: white; font-size: 17px; font-weight: 600; background: transparent; }"
                               " QLabel:disabled { color: rgba(0, 0, 0, 97); }")
                    .arg(_cor.name(QColor::HexArgb), _cor.lighter(110).name(QColor::HexArgb),
                         _cor.darker(115).name(QColor::HexArgb)));
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(16, 8, 16, 8);
  l->setAlignment(Qt::AlignCenter);
  // Connected once and reading _onPressed at click time, so replacing the callback needs no
  // reconnection.
  connect(this, &QPushButton::clicked, this, [this] {
    if (_onPressed) _onPressed();
  });
  setOnPressed(std::move(onPressed));
  setChild(child);
}

BotaoPadraoWidget::BotaoPadraoWidget(std::optional<QColor> cor, std::function<void()> onPressed, const QString& texto,
                                     QWidget* parent)
    : BotaoPadraoWidget(cor, std::move(onPressed), [&] {
        auto* rotulo = new QLabel(texto);
        rotulo->setTextFormat(Qt::PlainText);
        return rotulo;
      }(), parent) {}

void BotaoPadraoWidget::setOnPressed(std::function<void()> onPressed) {
  _onPressed = std::move(onPressed);
  setEnabled(static_cast<bool>(_onPressed));
}

void BotaoPadraoWidget::setChild(QWidget* child) {
  // Passing the current caption again does nothing, so it is not deleted.
  if (_child == child) return;
  if (_child != nullptr) {
    layout()->removeWidget(_child);
    _child->hide();
    _child->deleteLater();
  }
  _child = child;
  // The caption is a view of its own, not the button's text: its words name the button for
  // assistive technology (a caption without words, such as the busy spinner, keeps the last name).
  if (_child != nullptr) {
    QStringList palavras;
    if (auto* rotulo = qobject_cast<QLabel*>(_child)) palavras << rotulo->text();
    for (QLabel* rotulo : _child->findChildren<QLabel*>())
      if (!rotulo->text().isEmpty()) palavras << rotulo->text();
    // When the new caption has no label text, the accessible name from the previous caption stays.
    if (!palavras.isEmpty()) setAccessibleName(palavras.join(QLatin1Char(' ')));
  }
  if (_child != nullptr) {
    // Presses on the caption go through to the button, so clicking the caption still clicks the
    // button.
    _child->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(_child);
  }
  updateGeometry();
}

QSize BotaoPadraoWidget::sizeHint() const {
  const QSize dentro = _child != nullptr ? _child->sizeHint() : QSize(0, 0);
  // Adds the 16 px and 8 px layout margins, with a floor of 64 × 40. For example, an 80 × 22
  // caption gives 112 × 40, and no caption gives 64 × 40.
  return QSize(std::max(64, dentro.width() + 32), std::max(40, dentro.height() + 16));
}
