#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "platform/device_identity.h"
#include "platform/secure_store.h"

// The device's validator: the system volume's 8-digit serial followed by the processor's
// 16-digit id ("VOLUME" / "CPU" for a part that cannot be found). It is sent in every request
// and the key of the connection data is derived from it. Computed once per run and kept in the
// secure store.
class DeviceAuthenticator {
 public:
  static constexpr const char* kSemVolume = "VOLUME";
  static constexpr const char* kSemProcessador = "CPU";
  static constexpr const char* kErroVolume = "Erro ao pegar numero de serial do volume";
  static constexpr const char* kErroProcessador = "Erro ao pegar id do processador";

  explicit DeviceAuthenticator(SecureStore& store = SecureStore::padrao(),
                               DeviceIdentity& identidade = DeviceIdentity::padrao());

  // The stored validator, or a new one computed, stored and returned.
  QCoro::Task<QString> getValidation();
  QCoro::Task<QString> getSerialVolume();
  QCoro::Task<QString> getProcessor();

  // The first `tamanho` consecutive characters from "0"-"9" and "A"-"F" (upper case only) in the
  // text; empty when there is no such run.
  static QString primeiraSequenciaHex(const QString& texto, int tamanho);

 private:
  SecureStore& _store;
  DeviceIdentity& _identidade;
};
