#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <functional>

// One state of an edited text: the text and the cursor.
struct ValorTexto {
  QString texto;
  int cursor = 0;
  // False while part of the text is selected (an edit then replaces it).
  bool selecaoColapsada = true;
};

// An input filter: rewrites the text that a user edit (typing or pasting) produced, given the
// text before it. Filters run in order; a programmatic change of the text runs none.
using FiltroEntrada = std::function<ValorTexto(const ValorTexto& antes, const ValorTexto& depois)>;

namespace FiltrosEntrada {
// Keeps only the parts of the text that match `padrao` (the rest is dropped, not refused).
FiltroEntrada permitir(const QRegularExpression& padrao);
// Drops the parts of the text that match `padrao`.
FiltroEntrada negar(const QRegularExpression& padrao);
// Only ASCII letters and digits.
FiltroEntrada letrasEDigitos();
// At most `maximo` characters: a longer edit is cut, or refused when the text was already full
// and nothing was selected.
FiltroEntrada limitarTamanho(int maximo);

ValorTexto aplicar(const QList<FiltroEntrada>& filtros, const ValorTexto& antes, ValorTexto depois);
}  // namespace FiltrosEntrada
