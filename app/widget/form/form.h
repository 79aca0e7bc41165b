#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

// A control that takes part in a form's validation and reset.
class CampoFormulario : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Runs the control's check and shows its error; true when there is none.
  virtual bool validar() = 0;
  // Back to the value the control had when it was built, with no error shown.
  virtual void redefinir() = 0;
  virtual std::optional<QString> erro() const = 0;
};

// A group of controls validated together: every `CampoFormulario` inside it.
class Form : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Validates every control (all of them, so every error shows); true when none failed, else the
  // first field in error takes the focus.
  bool validate();
  void reset();
};
