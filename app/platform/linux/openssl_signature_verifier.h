#pragma once

#include <QByteArray>
#include <openssl/types.h>

#include "platform/signature_verifier.h"

// SignatureVerifier over OpenSSL's CMS: the envelope must carry its content, and its signer's
// chain must end at one of the PEM certificates of the anchors file, read at each check.
class OpenSslSignatureVerifier : public SignatureVerifier {
 public:
  explicit OpenSslSignatureVerifier(QString arquivoAncoras);
  Resultado verificar(const QByteArray& assinado) const override;
  // Streams the program from the envelope's file to its own: only the envelope's other parts
  // (certificates, signer information; a few KiB, at most a fixed bound) are held in memory.
  Verificacao verificarArquivo(const QString& assinado, const QString& programa) const override;

 private:
  // Checks the envelope `der` (nothing may follow it), writing its program to `saida`; the
  // program comes from `conteudoSeparado` when the envelope was read without it. The reason of a
  // failure, or empty.
  QString verificarEnvelope(const QByteArray& der, BIO* conteudoSeparado, BIO* saida) const;

  QString _ancoras;
};
