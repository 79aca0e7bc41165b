#pragma once

#include <QString>

// What one decryption needs: the stored cipher text (Base64) and the device validator.
struct CryptographyModel {
  QString jsonEncrypt;
  QString validador;
};
