#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "widget/form/filtro_entrada.h"
#include "widget/form/form.h"
#include "widget/form/text_controller.h"

using Validador = std::function<std::optional<QString>(const QString&)>;

// The app's labelled text field: the label (with "*" when the field has a check), the filled
// field, and under it the error and the character counter.
class CampoTextoWidget : public CampoFormulario {
  Q_OBJECT
 public:
  struct Config {
    TextController* controller = nullptr;  // none: the field keeps its own
    QString titulo;
    Validador validator;
    std::function<void(const QString&)> onChanged;  // user edits only, after the filters
    std::optional<int> maxLength;                   // counted after the filters
    bool obscureText = false;
    QWidget* suffixIcon = nullptr;
    QString hint;
    bool enabled = true;
    bool readOnly = false;  // reachable and readable, not editable; drawn as a disabled field
    FocusNode* focusNode = nullptr;
    Qt::InputMethodHints keyboardType = Qt::ImhNone;
    std::optional<QString> counterText;  // "" hides the counter
    QList<FiltroEntrada> inputFormatters;
    QString tooltip;
  };

  explicit CampoTextoWidget(Config config, QWidget* parent = nullptr);

  TextController* controller() const { return _controller; }
  QLineEdit* lineEdit() const { return _edit; }
  QLabel* rotulo() const { return _rotulo; }
  QLabel* asterisco() const { return _asterisco; }
  QLabel* rotuloErro() const { return _erroRotulo; }
  QLabel* contador() const { return _contador; }
  QFrame* fundo() const { return _fundo; }

  bool validar() override;
  void redefinir() override;
  std::optional<QString> erro() const override { return _erro; }

  // Fill colours of the field.
  static constexpr QRgb kFundoEditavel = 0xFFEFF3F7;
  static constexpr QRgb kFundoDesabilitado = 0xFFD9D9D9;

 private:
  void _aoEditar(const QString& texto);
  void _aoMudarController();
  void _mostrarErro(const std::optional<QString>& erro);
  void _atualizarContador();

  Config _config;
  TextController* _controller;
  QLabel* _rotulo;
  QLabel* _asterisco;
  QFrame* _fundo;
  QLineEdit* _edit;
  QLabel* _erroRotulo;
  QLabel* _contador;
  ValorTexto _anterior;
  QString _inicial;
  std::optional<QString> _erro;
  bool _interagiu = false;
};
