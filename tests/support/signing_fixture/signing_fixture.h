#pragma once

// Test certificates made in memory with OpenSSL: a CA, certificates it issues, and programs
// signed the way a release signs them (CMS SignedData, DER, the program inside, i.e.
// `openssl cms -sign -nodetach -binary -outform DER`).

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace fake {

class TestCertificate {
 public:
  enum class Uso { Codigo, Servidor, Livre };  // EKU codeSigning, EKU serverAuth only, no EKU

  // A self-signed CA.
  explicit TestCertificate(const std::string& nome);
  // A certificate issued by `ca`, valid from `inicioDias` to `fimDias` days from now, its key
  // usage extension `usoDaChave` (OpenSSL's configuration form).
  TestCertificate(const std::string& nome, const TestCertificate& ca, Uso uso, long inicioDias = -1,
                  long fimDias = 30, const char* usoDaChave = "critical,digitalSignature");
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  std::string pem() const;
  X509* certificado() const { return _cert; }
  EVP_PKEY* chave() const { return _chave; }

 private:
  X509* _cert = nullptr;
  EVP_PKEY* _chave = nullptr;
};

// The DER envelope of `conteudo` signed by `assinante`, carrying its certificate.
std::string assinar(const TestCertificate& assinante, const std::string& conteudo);
// The same envelope as a streaming signer writes it (BER: indefinite lengths, the program in
// pieces), i.e. `openssl cms -sign -stream -nodetach -binary -outform DER`.
std::string assinarEmPedacos(const TestCertificate& assinante, const std::string& conteudo);

}  // namespace fake
