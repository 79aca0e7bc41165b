#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

// Strict readers of the connection data's JSON: a missing key and JSON null both read as none,
// and a value of any other type than the expected one fails the whole read (no coercion of
// "1" to 1, of 1.0 to 1 or of 0 to false).
namespace LeituraJson {

using Json = nlohmann::ordered_json;

// The error of a value of the wrong type (or a missing required object) under `chave`.
[[noreturn]] void falhar(const char* chave);

// The object itself, or an error when `valor` is not a JSON object.
const Json& objeto(const Json& valor, const char* contexto);

std::optional<QString> texto(const Json& obj, const char* chave);
std::optional<bool> booleano(const Json& obj, const char* chave);
// Whole numbers only, within the range of int.
std::optional<int> inteiro(const Json& obj, const char* chave);
// An ISO 8601 date-time text; without a zone it is local time, "Z" or an offset are honoured.
std::optional<QDateTime> dataHora(const Json& obj, const char* chave);
// A required object: missing or null fails too.
const Json& objetoObrigatorio(const Json& obj, const char* chave);
// An array whose elements are all objects, each read by `ler`; none when missing or null.
template <typename T, typename Leitor>
std::optional<QList<T>> listaDeObjetos(const Json& obj, const char* chave, Leitor ler) {
  const auto it = obj.find(chave);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) falhar(chave);
  QList<T> lista;
  lista.reserve(static_cast<qsizetype>(it->size()));
  for (const Json& elemento : *it) {
    if (!elemento.is_object()) falhar(chave);
    lista.append(ler(elemento));
  }
  return lista;
}

}  // namespace LeituraJson
