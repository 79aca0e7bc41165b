#pragma once

#include <QtGlobal>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading of JSON that comes from outside (web-service answers, the connection data they
// carry). Two bounds make a text unusable: its size and its nesting depth. Within them a
// read takes time and memory in proportion to the text whatever its shape (an object of many
// keys is read in linear time), and every value it gives is shallow enough for the library's
// recursive operations (dump, copy, compare) to run on it.
namespace JsonLimitado {

using Json = nlohmann::ordered_json;

// The largest body, in bytes as received, of an answer that the app reads; each reader of outside
// bytes checks it on what it received, before decoding.
inline constexpr qsizetype kTamanhoMaximo = 8 * 1024 * 1024;
// The deepest nesting of arrays and objects; the top-level value counts as level 1.
inline constexpr int kProfundidadeMaxima = 64;

// The JSON value of `texto` (UTF-8), or none when the text is not one JSON value with nothing but
// white space after it (a NUL byte anywhere makes it malformed) or nests deeper than
// kProfundidadeMaxima. Objects keep their keys in the order of the text; a repeated key keeps
// its first place and takes its last value.
// Why a text gave no value.
enum class Falha { nenhuma, nul, malformado, fundo };
std::optional<Json> ler(std::string_view texto, Falha* falha = nullptr);

}  // namespace JsonLimitado
