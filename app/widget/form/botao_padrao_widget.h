#pragma once

#include <QColor>
#include <QPushButton>
#include <functional>
#include <optional>

// The app's standard raised button: background `cor` (the secondary colour when none), white
// caption 17 px weight 600, corners 5 px. Without `onPressed` it is disabled.
class BotaoPadraoWidget : public QPushButton {
  Q_OBJECT
 public:
  BotaoPadraoWidget(std::optional<QColor> cor, std::function<void()> onPressed, QWidget* child,
                    QWidget* parent = nullptr);
  // The usual case: a text caption.
  BotaoPadraoWidget(std::optional<QColor> cor, std::function<void()> onPressed, const QString& texto,
                    QWidget* parent = nullptr);

  // Puts another caption in place (a spinner while busy, the text again after); the old one goes.
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }
  void setOnPressed(std::function<void()> onPressed);
  QColor cor() const { return _cor; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  QColor _cor;
  std::function<void()> _onPressed;
  QWidget* _child = nullptr;
};
