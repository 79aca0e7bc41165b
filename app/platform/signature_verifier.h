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

  // The check of a file: a failed write (a full disk, say) is told apart from a refused
  // signature, since the program was fine.
  struct Verificacao {
    enum class Falha { nenhuma, assinatura, gravacao };
    Falha falha = Falha::nenhuma;
    QString motivo;  // why it failed (with the system's text of a failed write), for the session log
  };

  virtual ~SignatureVerifier() = default;
  virtual Resultado verificar(const QByteArray& assinado) const = 0;
  // The same check of the envelope kept in the file `assinado`: only a verified program is
  // written, to `programa` (a new file, 0700). May run off the interface thread.
  virtual Verificacao verificarArquivo(const QString& assinado, const QString& programa) const;

  // The verifier the app uses: OpenSSL over the anchors of the settings.
  static SignatureVerifier& padrao();
  // Installs the verifier that `padrao()` hands out (tests); none goes back to the default.
  static void definirPadrao(std::shared_ptr<SignatureVerifier> verifier);
};
