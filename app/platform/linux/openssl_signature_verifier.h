#pragma once

#include "platform/signature_verifier.h"

// SignatureVerifier over OpenSSL's CMS: the envelope must carry its content, and its signer's
// chain must end at one of the PEM certificates of the anchors file, read at each check.
class OpenSslSignatureVerifier : public SignatureVerifier {
 public:
  explicit OpenSslSignatureVerifier(QString arquivoAncoras);
  Resultado verificar(const QByteArray& assinado) const override;

 private:
  QString _ancoras;
};
