/*
 * Reduces document numbers to ASCII letters and digits, then masks them by length as CPF or CNPJ.
 */
#include "routes/format_input_route.h"

#include <QRegularExpression>

QString FormatInputRoute::charactersOnly(const QString& texto) {
  QString s;
  s.reserve(texto.size());
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')) s.append(c);
  }
  return s;
}

QString FormatInputRoute::formatCnpjCpf(const QString& texto) const {
  static const QRegularExpression cpf(QStringLiteral("([A-Za-z0-9]{3})([A-Za-z0-9]{3})([A-Za-z0-9]{3})([A-Za-z0-9]{2})"));
  static const QRegularExpression cnpj(
      QStringLiteral("([A-Za-z0-9]{2})([A-Za-z0-9]{3})([A-Za-z0-9]{3})([A-Za-z0-9]{4})([A-Za-z0-9]{2})"));
  QString s = charactersOnly(texto);
  // For example, "123.456.789-01" strips to "12345678901" (11) and comes back masked;
  // "12345678000190" (14) becomes "12.345.678/0001-90".
  if (s.size() == 11) return s.replace(cpf, QStringLiteral("\\1.\\2.\\3-\\4"));
  return s.replace(cnpj, QStringLiteral("\\1.\\2.\\3/\\4-\\5"));
}
