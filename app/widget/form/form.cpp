#include "widget/form/form.h"

bool Form::validate() {
  bool ok = true;
  for (auto* c : findChildren<CampoFormulario*>()) ok = c->validar() && ok;
  return ok;
}

void Form::reset() {
  for (auto* c : findChildren<CampoFormulario*>()) c->redefinir();
}
