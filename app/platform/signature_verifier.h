#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// The code-signature check of downloaded programs. A download is a signed envelope (CMS
// SignedData, DER, with the program inside); only an envelope whose signature verifies against
// the trust anchors set at build time, with a signer certificate valid now and fit for code
// signing, gives its content. Anything else (no envelope, a detached one, an altered program,
// another signer, an expired certificate, no anchors at all) gives none and the reason.
class SignatureVerifier {
 public:
  struct Resultado {
    std::optional<QByteArray> conteudo;  // the verified program; none when the check failed
    QString motivo;                      // why it failed, for the session log
  };

  virtual ~SignatureVerifier() = default;
  virtual Resultado verificar(const QByteArray& assinado) const = 0;
  // The same check of the envelope kept in the file `assinado`: only a verified program is
  // written, to `programa` (a new file, 0700). Gives the reason of a failure, empty when the
  // program was verified and written. May run off the interface thread.
  virtual QString verificarArquivo(const QString& assinado, const QString& programa) const;

  // The verifier the app uses: OpenSSL over the anchors of the settings.
  static SignatureVerifier& padrao();
  // Installs the verifier that `padrao()` hands out (tests); none goes back to the default.
  static void definirPadrao(std::shared_ptr<SignatureVerifier> verifier);
};
