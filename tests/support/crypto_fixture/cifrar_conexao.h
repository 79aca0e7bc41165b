#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The Base64 cipher text of `claro` under the key and IV of `validador` (AES-256-CBC). With
// `padding` false no PKCS7 padding is added: `claro` must then fill whole blocks, and the result
// makes a cipher text whose padding check fails unless the last byte happens to be valid.
QString cifrarConexao(const QByteArray& claro, const QString& validador, bool padding = true);

// One access of the connection data as the service writes it (RDP on loopback, no applications).
QJsonObject acessoDeTeste(const QString& id, const QString& usuario, const QString& fantasia, const QString& token,
                          const QString& conta);
// The tests' device with two accesses: "1" (ana, "Empresa A", token tA) and "2" (bruno,
// "Empresa B", token tB), dated `validade`; `conta` marks which copy it is.
QByteArray dadosConexaoDeTeste(const QDateTime& validade, const QString& conta);
