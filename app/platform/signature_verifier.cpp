#include "platform/signature_verifier.h"

#include "infra/settings.h"
#include "platform/instalado.h"
#include "platform/linux/openssl_signature_verifier.h"

namespace {

// The anchors of the settings, read again at each check (a test may point them elsewhere).
class VerificadorPadrao : public SignatureVerifier {
 public:
  Resultado verificar(const QByteArray& assinado) const override {
    return OpenSslSignatureVerifier(Settings::trustAnchors()).verificar(assinado);
  }
};

}  // namespace

SignatureVerifier& SignatureVerifier::padrao() { return Instalado::padrao<SignatureVerifier, VerificadorPadrao>(); }
void SignatureVerifier::definirPadrao(std::shared_ptr<SignatureVerifier> verifier) {
  Instalado::instalar(std::move(verifier));
}
