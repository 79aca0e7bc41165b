#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <optional>

#include "widget/form/campo_texto_widget.h"
#include "widget/form/form.h"

class BotaoPadraoWidget;
class QVBoxLayout;

// A PIN field: only digits can be typed, at most `maximo` when given, no counter, shown as dots
// with the eye button ("Senha não visivél.svg", 24 wide) that shows or hides the digits. The
// eye takes keyboard focus only when `olhoComFoco`.
CampoTextoWidget* criarCampoPin(const QString& titulo, TextController* controller, Validador validador,
                                std::optional<int> maximo, bool olhoComFoco, QWidget* parent = nullptr);

// The white card shared by the PIN forms: a picture, a 24 px bold title (a widget, for titles in
// two colours), optional paragraphs, the fields added by the screen, and the centred
// "Confirmar" button whose caption is a small white spinner while busy.
class FormularioPin : public QWidget {
  Q_OBJECT
 public:
  Form* form() const { return _form; }
  BotaoPadraoWidget* botaoConfirmar() const { return _botao; }
  bool ocupado() const { return _ocupado; }

  // The title label of the PIN screens.
  static QWidget* titulo(const QString& texto);
  // A message from a failed store call, in the standard dialog.
  static void mostrarErro(QWidget* context, const std::exception& erro);

 protected:
  FormularioPin(QWidget* titulo, const QStringList& paragrafos, int larguraImagem, QWidget* parent);

  CampoTextoWidget* adicionarCampo(CampoTextoWidget* campo);
  void definirOcupado(bool ocupado);
  // Runs when "Confirmar" is pressed.
  virtual void confirmar() = 0;

 private:
  Form* _form;
  QVBoxLayout* _campos;
  BotaoPadraoWidget* _botao;
  bool _ocupado = false;
};
