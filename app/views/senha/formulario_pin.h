#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

#include "widget/form/campo_texto_widget.h"
#include "widget/form/form.h"

class BotaoPadraoWidget;
class QVBoxLayout;

// A PIN field: only digits can be typed, at most `maximo` when given, no counter, shown as dots
// with the eye button ("Senha não visivél.svg", 24 wide) that shows or hides the digits. The
// eye is a Tab stop of its own.
CampoTextoWidget* criarCampoPin(const QString& titulo, TextController* controller, Validador validador,
                                std::optional<int> maximo, QWidget* parent = nullptr);

// The checks of the PIN fields: `mensagem` when empty, then the 6-digit minimum when asked for,
// then (for a confirmation) equality with `pin`.
Validador regraPin(const QString& mensagem, bool minimoSeis, const TextController* pin = nullptr);

// The stored PIN (an inner none when there is none), or an outer none when the store failed;
// the store's error is then shown on `context` while it still exists.
QCoro::Task<std::optional<std::optional<QString>>> lerPinGuardado(QPointer<QWidget> context);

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
  // Fills `corpo` with the white card of the PIN screens (24 px around it); its column.
  static QVBoxLayout* cartaoBranco(QWidget* corpo, int margemLateral);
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
