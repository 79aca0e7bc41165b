#pragma once

#include <openssl/types.h>

#include "platform/signature_verifier.h"

// SignatureVerifier over OpenSSL's CMS: the envelope must carry its content, and its signer's
// chain must end at one of the PEM certificates of the anchors file, read at each check.
class OpenSslSignatureVerifier : public SignatureVerifier {
 public:
  explicit OpenSslSignatureVerifier(QString arquivoAncoras);
  Resultado verificar(const QByteArray& assinado) const override;
  // Reads the envelope from its file and writes the program straight to its own: neither is
  // held in memory beside the parsed envelope.
  QString verificarArquivo(const QString& assinado, const QString& programa) const override;

 private:
  // Checks the envelope read from `entrada`, writing its program to `saida`; the reason of a
  // failure, or empty.
  QString verificarEnvelope(BIO* entrada, BIO* saida) const;

  QString _ancoras;
};
