#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

class QWidget;

// The system's own confirmation box (not one of the app's in-window dialogs): a title, a
// text, no icon, an accept and a reject button. Awaited, never a nested event loop, so tests
// can answer it from a fake.
class ConfirmacaoNativa {
 public:
  struct Pergunta {
    QString titulo;        // the main line
    QString texto;         // the explanation below it
    QString tituloJanela;  // the box's own window title
    QString aceitar;       // e.g. "Fechar"
    QString recusar;       // e.g. "Cancelar"
  };

  virtual ~ConfirmacaoNativa() = default;

  // True when the user chose `aceitar`; closing the box any other way counts as `recusar`.
  virtual QCoro::Task<bool> perguntar(QWidget* pai, Pergunta pergunta) = 0;

  static ConfirmacaoNativa& instancia();
  // Replaces the instance (nullptr restores the platform's); returns the previous one.
  static std::unique_ptr<ConfirmacaoNativa> definir(std::unique_ptr<ConfirmacaoNativa> novo);
};
