#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/verifica_necessidade_palavra_chave_model.h"
#include "models/verificar_palavra_chave_model.h"

// The keyword checks made before an access is removed. Each gives the answer's "sucesso"
// and fails with an error when the service gives no answer.
class ExcluirAcessoController {
 public:
  QCoro::Task<std::optional<bool>> verificaNecessidadePalavraChave(VerificaNecessidadePalavraChaveModel request);
  QCoro::Task<std::optional<bool>> verificarPalavraChave(VerificarPalavraChaveModel request);
};
