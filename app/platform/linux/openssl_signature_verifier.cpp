#include "platform/linux/openssl_signature_verifier.h"

#include <QFile>
#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

template <typename T, void (*Liberar)(T*)>
struct Liberador {
  void operator()(T* p) const { Liberar(p); }
};
using Bio = std::unique_ptr<BIO, Liberador<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Liberador<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Liberador<X509_STORE, X509_STORE_free>>;

void liberarCertificados(STACK_OF(X509) * lista) { sk_X509_free(lista); }
using Certificados = std::unique_ptr<STACK_OF(X509), Liberador<STACK_OF(X509), liberarCertificados>>;

// The last OpenSSL error, then the queue emptied so that it does not leak into later calls.
QString erroOpenSsl(const char* contexto) {
  const unsigned long codigo = ERR_peek_last_error();
  char texto[256] = {0};
  if (codigo != 0) ERR_error_string_n(codigo, texto, sizeof texto);
  ERR_clear_error();
  return QStringLiteral("%1: %2").arg(QString::fromUtf8(contexto), QString::fromUtf8(texto));
}

SignatureVerifier::Resultado falha(QString motivo) { return {std::nullopt, std::move(motivo)}; }

// A signer certificate that names its uses must name code signing.
bool serveParaCodigo(X509* certificado) {
  if ((X509_get_extension_flags(certificado) & EXFLAG_XKUSAGE) == 0) return true;
  return (X509_get_extended_key_usage(certificado) & XKU_CODE_SIGN) != 0;
}

}  // namespace

OpenSslSignatureVerifier::OpenSslSignatureVerifier(QString arquivoAncoras) : _ancoras(std::move(arquivoAncoras)) {}

SignatureVerifier::Resultado OpenSslSignatureVerifier::verificar(const QByteArray& assinado) const {
  ERR_clear_error();
  if (assinado.isEmpty()) return falha(QStringLiteral("arquivo vazio"));

  Store ancoras(X509_STORE_new());
  const QByteArray caminho = QFile::encodeName(_ancoras);
  if (!ancoras || _ancoras.isEmpty() || X509_STORE_load_file(ancoras.get(), caminho.constData()) != 1)
    return falha(erroOpenSsl("sem âncoras de confiança"));
  // Trust comes from the anchors alone; the use of the signer is checked below.
  X509_STORE_set_purpose(ancoras.get(), X509_PURPOSE_ANY);

  Bio entrada(BIO_new_mem_buf(assinado.constData(), static_cast<int>(assinado.size())));
  Cms envelope(entrada ? d2i_CMS_bio(entrada.get(), nullptr) : nullptr);
  if (!envelope) return falha(erroOpenSsl("não é um envelope assinado"));
  if (OBJ_obj2nid(CMS_get0_type(envelope.get())) != NID_pkcs7_signed)
    return falha(QStringLiteral("envelope sem assinatura"));
  ASN1_OCTET_STRING** conteudo = CMS_get0_content(envelope.get());
  if (conteudo == nullptr || *conteudo == nullptr) return falha(QStringLiteral("envelope sem o programa"));

  Bio saida(BIO_new(BIO_s_mem()));
  if (!saida || CMS_verify(envelope.get(), nullptr, ancoras.get(), nullptr, saida.get(), CMS_BINARY) != 1)
    return falha(erroOpenSsl("assinatura inválida"));

  Certificados assinantes(CMS_get0_signers(envelope.get()));
  if (!assinantes || sk_X509_num(assinantes.get()) == 0) return falha(QStringLiteral("sem assinante"));
  for (int i = 0; i < sk_X509_num(assinantes.get()); ++i) {
    if (!serveParaCodigo(sk_X509_value(assinantes.get(), i)))
      return falha(QStringLiteral("certificado não serve para assinar programas"));
  }

  char* dados = nullptr;
  const long tamanho = BIO_get_mem_data(saida.get(), &dados);
  if (tamanho <= 0 || dados == nullptr) return falha(QStringLiteral("programa vazio"));
  return {QByteArray(dados, static_cast<qsizetype>(tamanho)), QString()};
}
