#pragma once

#include <QString>
#include <QVariant>
#include <functional>

#include <qcoro/qcorotask.h>

#include "routes/navigator.h"

class QWidget;

// The app's standard dialogs, shown as in-window dialogs on the navigator of `context`
// (any widget inside it, or nullptr for the app's navigator). None can be dismissed by a tap
// outside it.
class DialogsRoute {
 public:
  using Callback = std::function<QCoro::Task<void>()>;
  using CallbackErroValidar = std::function<QCoro::Task<void>(bool tentarNovamente)>;
  using ConteudoErroValidar = std::function<QWidget*(CallbackErroValidar callback, const QString& mensagem)>;

  // A message with "OK"; returns at once.
  static void defaultDialog(QWidget* context, const QString& mensagem);
  // The same with a text line under the message; returns at once.
  static void defaultDialog(QWidget* context, const QString& mensagem, const QString& texto);
  // A notice with a title, a text and one button (`botao`) that closes it; completes when the
  // dialog is closed.
  static QCoro::Task<void> avisoDialog(QWidget* context, const QString& titulo, const QString& texto,
                                       const QString& botao);
  // "Atenção" notice that the tests cannot start; "OK" closes it and then runs `callback`.
  // Completes when the dialog is closed.
  static QCoro::Task<void> defaultCallbackDialog(QWidget* context, Callback callback);
  // Shows the access-validation error content with `callback` and `mensagem`; completes when
  // the dialog is closed. Throws ErroApp while no content has been set.
  static QCoro::Task<void> erroValidarAccessoDialog(QWidget* context, CallbackErroValidar callback,
                                                    const QString& mensagem);
  // The content of the access-validation error dialog; set by the start-up validation.
  static void definirConteudoErroValidar(ConteudoErroValidar fabrica);

  // Any dialog content of the app in the standard white card; the result is what `fechar` gives.
  static ResultadoRota mostrar(QWidget* context, QWidget* conteudo);
  // Closes the dialog that holds `dentroDoDialogo` with `resultado`.
  static bool fechar(QWidget* dentroDoDialogo, const QVariant& resultado = {});

  // The standard parts: title 22 px bold primary centred; text 16 px primary centred;
  // "OK"-style button on the secondary colour, white 16 px text.
  static QWidget* titulo(const QString& texto);
  static QWidget* texto(const QString& texto);
  static QWidget* botao(const QString& texto);
};
