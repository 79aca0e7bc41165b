#pragma once

// Fixed values that every request to the service carries the same way.
namespace NomeControleVersao {
inline constexpr const char* kNome = "Astrel 3";  // "NomeControleVersao"
inline constexpr bool kHomologacao = false;       // "Homologacao"
}  // namespace NomeControleVersao
