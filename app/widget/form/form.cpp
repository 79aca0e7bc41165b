#include "widget/form/form.h"

#include "widget/teclado.h"

bool Form::validate() {
  QList<CampoFormulario*> comErro;
  for (auto* c : findChildren<CampoFormulario*>())
    if (!c->validar()) comErro << c;
  if (comErro.isEmpty()) return true;
  // The focus goes to what must be mended: the first field in error, in reading order.
  for (QWidget* w : Teclado::ordemDeLeitura(this)) {
    for (QWidget* p = w; p != nullptr && p != this; p = p->parentWidget()) {
      if (comErro.contains(qobject_cast<CampoFormulario*>(p))) {
        w->setFocus(Qt::OtherFocusReason);
        return false;
      }
    }
  }
  return false;
}

void Form::reset() {
  for (auto* c : findChildren<CampoFormulario*>()) c->redefinir();
}
