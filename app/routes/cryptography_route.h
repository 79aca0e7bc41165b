#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "platform/device_identity.h"
#include "platform/secure_store.h"
#include "routes/cryptography_model.h"
#include "updates/conexao_cloud_update.h"

// Opens the device's stored connection data. The service encrypts it with AES-256-CBC/PKCS7
// under a key and an IV both derived from the device validator; that scheme is the service's,
// so it is kept as it is. Key and IV live only in memory, for one decryption.
class CryptographyRoute {
 public:
  static constexpr const char* kErroJsonVazio = "JSONEncrypt vazio";
  static constexpr const char* kErroValidacao = "Erro na validação e atualização de acesso";

  explicit CryptographyRoute(SecureStore& store = SecureStore::padrao(),
                             DeviceIdentity& identidade = DeviceIdentity::padrao());

  // The stored connection data, decrypted and read. Fails with kErroJsonVazio when nothing is
  // stored and with kErroValidacao when it cannot be decrypted or read.
  QCoro::Task<ConexaoCloudUpdate> getConexaoCloud();
  // `cifrado` decrypted with `validador` and read; throws ErroApp when it cannot be.
  static ConexaoCloudUpdate abrir(const QString& cifrado, const QString& validador);
  // The same on a worker thread: within the bounds of an answer the data takes most of a second
  // to decrypt and read, which the interface thread must not wait for. Awaited on the caller's.
  static QCoro::Task<ConexaoCloudUpdate> abrirForaDaInterface(QString cifrado, QString validador);
  // A model's cipher text opened the same way.
  static QCoro::Task<ConexaoCloudUpdate> abrirForaDaInterface(CryptographyModel model);

  // The plaintext of the model's cipher text; throws ErroApp and keeps nothing on any failure.
  static QString decrypt(const CryptographyModel& model);
  // SHA-256 of the validator's UTF-8 bytes.
  static QByteArray aesKey(const QString& validador);
  // UTF-8 of the validator's last 8 characters, then of its first 8; must be 16 bytes.
  static QByteArray iv(const QString& validador);

 private:
  // The plaintext's UTF-8 bytes; throws ErroApp on any failure.
  static QByteArray decifrar(const CryptographyModel& model);

  SecureStore& _store;
  DeviceIdentity& _identidade;
};
