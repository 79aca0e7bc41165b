#pragma once

#include <QString>
#include <exception>
#include <nlohmann/json.hpp>

#include "api/response_api.h"

// What the controllers share: an empty answer, or an answer whose keys have the wrong JSON
// types, fails the operation with an error that the caller shows or handles.
namespace RespostaController {

inline const QString kSemResposta = QStringLiteral("Não foi possível comunicar com o servidor");
inline const QString kRespostaInvalida = QStringLiteral("Resposta do servidor em formato inválido");

// The answer's map; throws ErroApp(kSemResposta) when the answer is empty.
const nlohmann::ordered_json& exigirMapa(const ResponseAPI& resposta);
[[noreturn]] void falharLeitura();

// The answer read by `leitor`; a type error of the reader becomes ErroApp(kRespostaInvalida).
template <typename Leitor>
auto ler(const ResponseAPI& resposta, Leitor leitor) -> decltype(leitor(*resposta.map)) {
  const auto& mapa = exigirMapa(resposta);
  try {
    return leitor(mapa);
  } catch (const std::exception&) {
    falharLeitura();
  }
}

// `ler` with `leitor` as a reader for API::post/get, so that the answer is read where it arrived.
template <typename Leitor>
auto lendo(Leitor leitor) {
  return [leitor](ResponseAPI&& resposta) { return ler(resposta, leitor); };
}

}  // namespace RespostaController
