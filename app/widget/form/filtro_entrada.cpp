/*
 * Builds input filters as closures over a pattern or a length bound. Each filter takes the text
 * before and after a user edit and returns the rewritten text with its cursor. aplicar runs a list
 * of them in order, with each filter seeing the output of the one before.
 */
#include "widget/form/filtro_entrada.h"

#include <algorithm>

namespace FiltrosEntrada {

namespace {

// Rebuilds the text from the pieces that `manter` selects, moving the cursor with them.
ValorTexto filtrar(const QRegularExpression& padrao, const ValorTexto& v, bool manterCasamentos) {
  ValorTexto r;
  int fim = 0;
  auto copiar = [&](int de, int ate) {
    if (ate <= de) return;
    r.texto += v.texto.mid(de, ate - de);
    // The cursor advances only by kept characters that lay before it. For example, "a1b2" with the
    // cursor at 3, filtered by permitir on digits, copies "1" (the cursor gains 1) and then "2"
    // (start 3 is not before the cursor), giving "12" with the cursor at 1.
    if (v.cursor > de) r.cursor += std::min(v.cursor, ate) - de;
  };
  auto it = padrao.globalMatch(v.texto);
  while (it.hasNext()) {
    const auto m = it.next();
    const int ini = static_cast<int>(m.capturedStart());
    const int fimMatch = static_cast<int>(m.capturedEnd());
    if (!manterCasamentos) copiar(fim, ini);
    else copiar(ini, fimMatch);
    fim = fimMatch;
  }
  if (!manterCasamentos) copiar(fim, static_cast<int>(v.texto.size()));
  return r;
}

}  // namespace

FiltroEntrada permitir(const QRegularExpression& padrao) {
  return [padrao](const ValorTexto&, const ValorTexto& depois) { return filtrar(padrao, depois, true); };
}

FiltroEntrada negar(const QRegularExpression& padrao) {
  return [padrao](const ValorTexto&, const ValorTexto& depois) { return filtrar(padrao, depois, false); };
}

FiltroEntrada letrasEDigitos() { return permitir(QRegularExpression(QStringLiteral("[A-Za-z0-9]+"))); }

FiltroEntrada limitarTamanho(int maximo) {
  return [maximo](const ValorTexto& antes, const ValorTexto& depois) {
    if (maximo < 0 || depois.texto.size() <= maximo) return depois;
    // When the text was already full and nothing was selected, the previous value comes back
    // unchanged, so a keystroke into a full field does nothing instead of cutting the tail.
    if (antes.texto.size() == maximo && antes.selecaoColapsada) return antes;
    // For example, with maximo 3, "abcd" with the cursor at 4 becomes "abc" with the cursor at 3.
    ValorTexto r{depois.texto.left(maximo), std::min(depois.cursor, maximo), true};
    return r;
  };
}

ValorTexto aplicar(const QList<FiltroEntrada>& filtros, const ValorTexto& antes, ValorTexto depois) {
  for (const auto& f : filtros) {
    if (f) depois = f(antes, depois);
  }
  return depois;
}

}  // namespace FiltrosEntrada
