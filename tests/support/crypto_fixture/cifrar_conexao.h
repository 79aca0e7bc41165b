#pragma once

#include <QByteArray>
#include <QString>

// The Base64 cipher text of `claro` under the key and IV of `validador` (AES-256-CBC). With
// `padding` false no PKCS7 padding is added: `claro` must then fill whole blocks, and the result
// makes a cipher text whose padding check fails unless the last byte happens to be valid.
QString cifrarConexao(const QByteArray& claro, const QString& validador, bool padding = true);
