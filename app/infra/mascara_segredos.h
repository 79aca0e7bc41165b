#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include "infra/dados_log.h"

// One central place that keeps secrets (passwords, tokens, PIN, decrypted connection data)
// out of the session log. Every line goes through `mascararLinha` before it is written, so a
// caller cannot write a registered secret in the clear even by accident.
namespace MascaraSegredos {

inline constexpr const char* kMascara = "******";

// Remembers a secret value so that any later log line that contains it gets it masked.
// Values shorter than 3 characters are ignored (they would mask digits of ordinary text).
void registrar(const QString& segredo);
// The same for the one secret of `lugar` that stands at a time (the latest connection data the
// service sent): the one it replaces is forgotten, so that each new one does not stay for good.
void registrarNoLugar(const char* lugar, const QString& segredo);
void esquecerTodos();

// True for data-map keys whose values are secrets by name (senha, password, token, pin ...).
bool chaveSecreta(const QString& chave);

// An argument list with the value after a secret option ("-psw", "--senha", "/p:" ...) masked,
// and "option=value" forms of such options masked too.
QStringList mascararArgumentos(const QStringList& args);

// The data map with secret keys masked (recursively into nested maps and lists).
DadosLog mascararDados(const DadosLog& dados);
QVariant mascararValor(const QString& chave, const QVariant& valor);

// Every registered secret in the text replaced by the mask.
QString mascararLinha(const QString& linha);

// Makes ready, on a worker, what the first masked line would otherwise make on its own thread
// (its pattern's compilation), so that the start's first log lines do not wait for it.
void prepararAntes();

}  // namespace MascaraSegredos
