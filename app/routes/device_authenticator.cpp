/*
 * Builds the device validator from two hardware texts, each cut down to its first run of
 * upper-case hex digits of a fixed length, and caches it in the secure store. getValidation
 * returns the stored value when there is one; otherwise it calls getSerialVolume, then
 * getProcessor, joins the two results and writes them. Every value it returns is registered for
 * masking.
 */
#include "routes/device_authenticator.h"

#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"

DeviceAuthenticator::DeviceAuthenticator(SecureStore& store, DeviceIdentity& identidade)
    : _store(store), _identidade(identidade) {}

QString DeviceAuthenticator::primeiraSequenciaHex(const QString& texto, int tamanho) {
  int inicio = 0;
  int comprimento = 0;
  for (int i = 0; i < texto.size(); ++i) {
    const QChar c = texto.at(i);
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!hex) {
      comprimento = 0;
      continue;
    }
    // A run starts at the first hex character after a break, and any other character resets the
    // count: "AB-CDEF01" with tamanho 4 skips "AB" and gives "CDEF".
    if (comprimento++ == 0) inicio = i;
    if (comprimento == tamanho) return texto.mid(inicio, tamanho);
  }
  return QString();
}

QCoro::Task<QString> DeviceAuthenticator::getValidation() {
  const QString guardado = (co_await _store.read(QString::fromUtf8(SecureStore::kValidationToken))).value_or(QString());
  if (!guardado.isEmpty()) {
    MascaraSegredos::registrar(guardado);
    co_return guardado;
  }
  const QString serial = co_await getSerialVolume();
  const QString processador = co_await getProcessor();
  const QString validador = serial + processador;
  MascaraSegredos::registrar(validador);
  co_await _store.write(QString::fromUtf8(SecureStore::kValidationToken), validador);
  co_return validador;
}

QCoro::Task<QString> DeviceAuthenticator::getSerialVolume() {
  const std::optional<QString> texto = _identidade.volumeSerialText();
  if (!texto) throw ErroApp(QString::fromUtf8(kErroVolume));
  const QString serial = primeiraSequenciaHex(*texto, 8);
  // A text with no run of 8 gives the VOLUME placeholder instead of failing; only an absent text
  // throws.
  co_return serial.isEmpty() ? QString::fromUtf8(kSemVolume) : serial;
}

QCoro::Task<QString> DeviceAuthenticator::getProcessor() {
  const std::optional<QString> texto = _identidade.processorIdText();
  if (!texto) throw ErroApp(QString::fromUtf8(kErroProcessador));
  const QString id = primeiraSequenciaHex(*texto, 16);
  co_return id.isEmpty() ? QString::fromUtf8(kSemProcessador) : id;
}
