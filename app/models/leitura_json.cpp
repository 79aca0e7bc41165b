/*
 * Strict readers over ordered_json objects: each looks a key up, treats missing or null as none,
 * checks the JSON type and throws ErroApp naming the key on any mismatch. The date reader builds
 * on the text reader; the required-object reader shares the same lookup.
 */
#include "models/leitura_json.h"

#include <limits>

#include "infra/erro_app.h"

namespace LeituraJson {

// Always throws, so callers can go on as if the check they made had passed.
void falhar(const char* chave) {
  throw ErroApp(QStringLiteral("Dados de conexão com formato inválido em \"%1\"").arg(QString::fromUtf8(chave)));
}

const Json& objeto(const Json& valor, const char* contexto) {
  if (!valor.is_object()) falhar(contexto);
  return valor;
}

namespace {

// The value under `chave`, or nothing when it is missing or null.
const Json* valorOuNada(const Json& obj, const char* chave) {
  const auto it = obj.find(chave);
  // Missing and null both give nullptr, so no caller can tell them apart.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<QString> texto(const Json& obj, const char* chave) {
  const Json* v = valorOuNada(obj, chave);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) falhar(chave);
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<bool> booleano(const Json& obj, const char* chave) {
  const Json* v = valorOuNada(obj, chave);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) falhar(chave);
  return v->get<bool>();
}

std::optional<int> inteiro(const Json& obj, const char* chave) {
  const Json* v = valorOuNada(obj, chave);
  if (v == nullptr) return std::nullopt;
  // Non-negative integers parse as unsigned in nlohmann; e.g. 3000000000 is above int's maximum of
  // 2147483647 and fails.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) falhar(chave);
    return static_cast<int>(n);
  }
  // A float such as 1.0 is neither unsigned nor integer and fails here; negatives are then checked
  // against int's range.
  if (!v->is_number_integer()) falhar(chave);
  const auto n = v->get<std::int64_t>();
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) falhar(chave);
  return static_cast<int>(n);
}

std::optional<QDateTime> dataHora(const Json& obj, const char* chave) {
  const std::optional<QString> t = texto(obj, chave);
  if (!t) return std::nullopt;
  // Text that Qt cannot parse as an ISO date-time gives an invalid QDateTime, which fails the
  // read.
  const QDateTime data = QDateTime::fromString(*t, Qt::ISODateWithMs);
  if (!data.isValid()) falhar(chave);
  return data;
}

const Json& objetoObrigatorio(const Json& obj, const char* chave) {
  const Json* v = valorOuNada(obj, chave);
  // Unlike the other readers, missing or null fails here too, as does any value that is not an
  // object.
  if (v == nullptr || !v->is_object()) falhar(chave);
  return *v;
}

}  // namespace LeituraJson
