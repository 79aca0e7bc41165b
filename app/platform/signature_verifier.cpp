/*
 * Holds the base check of a signed file and the verifier the app uses. verificarArquivo reads the
 * envelope, verifies it with the subclass's verificar, and writes only the verified content to a
 * new 0700 file through PrivateFolder. It reports a refused signature apart from a failed write.
 * VerificadorPadrao builds an OpenSslSignatureVerifier over the current trust anchors at each
 * call.
 */
#include "platform/signature_verifier.h"

#include <QFile>

#include "infra/settings.h"
#include "platform/instalado.h"
#include "platform/linux/openssl_signature_verifier.h"
#include "platform/private_folder.h"

namespace {

// The anchors of the settings, read again at each check (a test may point them elsewhere).
class VerificadorPadrao : public SignatureVerifier {
 public:
  Resultado verificar(const QByteArray& assinado) const override {
    return OpenSslSignatureVerifier(Settings::trustAnchors()).verificar(assinado);
  }
  Verificacao verificarArquivo(const QString& assinado, const QString& programa) const override {
    return OpenSslSignatureVerifier(Settings::trustAnchors()).verificarArquivo(assinado, programa);
  }
};

}  // namespace

SignatureVerifier::Verificacao SignatureVerifier::verificarArquivo(const QString& assinado,
                                                                  const QString& programa) const {
  QFile arquivo(assinado);
  // An unreadable envelope counts as a refused signature, not as a write failure.
  if (!arquivo.open(QIODevice::ReadOnly))
    return {Verificacao::Falha::assinatura, QStringLiteral("assinatura recusada: arquivo ilegível")};
  Resultado r = verificar(arquivo.readAll());
  if (!r.conteudo) return {Verificacao::Falha::assinatura, QStringLiteral("assinatura recusada: ") + r.motivo};
  if (!PrivateFolder::gravarNovo(programa, *r.conteudo, 0700))
    return {Verificacao::Falha::gravacao, QStringLiteral("não gravado")};
  // A default Verificacao has Falha::nenhuma and an empty reason, which means the program was
  // verified and written.
  return {};
}

SignatureVerifier& SignatureVerifier::padrao() { return Instalado::padrao<SignatureVerifier, VerificadorPadrao>(); }
void SignatureVerifier::definirPadrao(std::shared_ptr<SignatureVerifier> verifier) {
  Instalado::instalar(std::move(verifier));
}
