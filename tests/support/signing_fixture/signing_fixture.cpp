/*
 * Builds test certificates and CMS signatures in memory with OpenSSL. A TestCertificate owns one
 * P-256 key and one X509. The one-argument constructor makes a self-signed CA. The other builds a
 * certificate that is issued and signed by a CA passed in, reading that CA's certificate and key
 * only during construction. assinar and assinarEmPedacos wrap content in a signed envelope that
 * carries the signer's certificate: the first writes DER in one pass, the second goes through
 * OpenSSL's streaming path. Each checked OpenSSL failure goes through exigir and becomes a
 * std::runtime_error.
 */
#include "signing_fixture.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fake {

namespace {

// The message names the step, such as "signing fixture: sign", so a failing test shows which
// OpenSSL call gave up.
void exigir(bool ok, const char* o_que) {
  if (!ok) throw std::runtime_error(std::string("signing fixture: ") + o_que);
}

// The context names both issuer and subject, so a value like "hash" can be computed from the
// certificate's key. valor uses OpenSSL's configuration syntax, e.g. "critical,CA:TRUE".
// X509_add_ext stores its own copy, which is why ext is freed right after.
void extensao(X509* cert, X509* emissor, int nid, const char* valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
  exigir(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The serial counter is shared by every certificate made in the process and is pre-incremented, so
// the first one gets 2. Day offsets become seconds from now: with inicioDias -1, notBefore is
// 86400 seconds in the past. Version 2 is X.509 v3, because the field counts from zero. Only the
// subject CN is set here, and the caller sets the issuer.
X509* novoCertificado(const std::string& nome, EVP_PKEY* chave, long inicioDias, long fimDias) {
  static long serie = 1;
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serie);
  X509_gmtime_adj(X509_getm_notBefore(cert), inicioDias * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), fimDias * 86400L);
  X509_set_pubkey(cert, chave);
  X509_NAME* n = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(nome.c_str()), -1, -1,
                             0);
  return cert;
}

}  // namespace

TestCertificate::TestCertificate(const std::string& nome) {
  _chave = EVP_EC_gen("P-256");
  exigir(_chave != nullptr, "key");
  // Valid from one day before now until 365 days after.
  _cert = novoCertificado(nome, _chave, -1, 365);
  // Issuer equals subject, making the CA self-issued, and this must be set before signing.
  X509_set_issuer_name(_cert, X509_get_subject_name(_cert));
  extensao(_cert, _cert, NID_basic_constraints, "critical,CA:TRUE");
  extensao(_cert, _cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  extensao(_cert, _cert, NID_subject_key_identifier, "hash");
  // Signing comes last because anything added to the certificate afterwards would not be covered
  // by the signature.
  exigir(X509_sign(_cert, _chave, EVP_sha256()) > 0, "self-sign");
}

TestCertificate::TestCertificate(const std::string& nome, const TestCertificate& ca, Uso uso, long inicioDias,
                                 long fimDias, const char* usoDaChave) {
  _chave = EVP_EC_gen("P-256");
  exigir(_chave != nullptr, "key");
  _cert = novoCertificado(nome, _chave, inicioDias, fimDias);
  X509_set_issuer_name(_cert, X509_get_subject_name(ca._cert));
  extensao(_cert, ca._cert, NID_basic_constraints, "CA:FALSE");
  extensao(_cert, ca._cert, NID_key_usage, usoDaChave);
  // Uso::Livre adds no extended key usage at all.
  if (uso == Uso::Codigo) extensao(_cert, ca._cert, NID_ext_key_usage, "codeSigning");
  if (uso == Uso::Servidor) extensao(_cert, ca._cert, NID_ext_key_usage, "serverAuth");
  // Signed with the CA's key, not this certificate's own key.
  exigir(X509_sign(_cert, ca._chave, EVP_sha256()) > 0, "sign");
}

// Copying is deleted, so each key and certificate has one owner that frees it once.
TestCertificate::~TestCertificate() {
  X509_free(_cert);
  EVP_PKEY_free(_chave);
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
// before BIO_free.
std::string TestCertificate::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, _cert);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio, &dados);
  std::string texto(dados, static_cast<size_t>(n));
  BIO_free(bio);
  return texto;
}

// CMS_BINARY keeps the bytes unchanged instead of translating line endings. Without CMS_DETACHED
// the content is embedded, and without CMS_NOCERTS the signer's certificate is included.
std::string assinar(const TestCertificate& assinante, const std::string& conteudo) {
  BIO* entrada = BIO_new_mem_buf(conteudo.data(), static_cast<int>(conteudo.size()));
  CMS_ContentInfo* cms = CMS_sign(assinante.certificado(), assinante.chave(), nullptr, entrada, CMS_BINARY);
  // Without CMS_STREAM, CMS_sign has already read the content, so the input can be freed here.
  BIO_free(entrada);
  exigir(cms != nullptr, "CMS_sign");
  BIO* saida = BIO_new(BIO_s_mem());
  exigir(i2d_CMS_bio(saida, cms) == 1, "DER");
  char* dados = nullptr;
  const long n = BIO_get_mem_data(saida, &dados);
  std::string der(dados, static_cast<size_t>(n));
  BIO_free(saida);
  CMS_ContentInfo_free(cms);
  return der;
}

// With CMS_STREAM, CMS_sign does not read the content yet. It is read while i2d_CMS_bio_stream
// writes indefinite-length BER, so entrada has to stay alive until that call returns.
std::string assinarEmPedacos(const TestCertificate& assinante, const std::string& conteudo) {
  constexpr unsigned int kModo = CMS_BINARY | CMS_STREAM;
  BIO* entrada = BIO_new_mem_buf(conteudo.data(), static_cast<int>(conteudo.size()));
  CMS_ContentInfo* cms = CMS_sign(assinante.certificado(), assinante.chave(), nullptr, entrada, kModo);
  exigir(cms != nullptr, "CMS_sign");
  BIO* saida = BIO_new(BIO_s_mem());
  exigir(i2d_CMS_bio_stream(saida, cms, entrada, kModo) == 1, "BER");
  BIO_free(entrada);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(saida, &dados);
  std::string ber(dados, static_cast<size_t>(n));
  BIO_free(saida);
  CMS_ContentInfo_free(cms);
  return ber;
}

}  // namespace fake
