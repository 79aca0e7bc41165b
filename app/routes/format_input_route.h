#pragma once

#include <QString>

// Text helpers for company (CNPJ, 14 characters) and personal (CPF, 11) document numbers.
class FormatInputRoute {
 public:
  // Keeps only ASCII letters and digits (A-Z, a-z, 0-9); accented letters go too.
  static QString charactersOnly(const QString& texto);

  // Strips `texto` to letters and digits, then masks it: 11 characters as ABC.DEF.GHI-JK;
  // any other length with AB.CDE.FGH/IJKL-MN for each whole group of 14 from the start,
  // the rest left as it is.
  QString formatCnpjCpf(const QString& texto) const;
};
