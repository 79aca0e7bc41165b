#include "platform/linux/openssl_signature_verifier.h"

#include <QFile>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString OpenSslSignatureVerifier::verificarEnvelope(BIO* entrada, BIO* saida) const {
  ERR_clear_error();
  Store ancoras(X509_STORE_new());
  const QByteArray caminho = QFile::encodeName(_ancoras);
  if (!ancoras || _ancoras.isEmpty() || X509_STORE_load_file(ancoras.get(), caminho.constData()) != 1)
    return erroOpenSsl("sem âncoras de confiança");
  // Trust comes from the anchors alone; the use of the signer is checked below.
  X509_STORE_set_purpose(ancoras.get(), X509_PURPOSE_ANY);

  Cms envelope(entrada ? d2i_CMS_bio(entrada, nullptr) : nullptr);
  if (!envelope) return erroOpenSsl("não é um envelope assinado");
  if (OBJ_obj2nid(CMS_get0_type(envelope.get())) != NID_pkcs7_signed) return QStringLiteral("envelope sem assinatura");
  ASN1_OCTET_STRING** conteudo = CMS_get0_content(envelope.get());
  if (conteudo == nullptr || *conteudo == nullptr) return QStringLiteral("envelope sem o programa");

  if (saida == nullptr || CMS_verify(envelope.get(), nullptr, ancoras.get(), nullptr, saida, CMS_BINARY) != 1)
    return erroOpenSsl("assinatura inválida");

  Certificados assinantes(CMS_get0_signers(envelope.get()));
  if (!assinantes || sk_X509_num(assinantes.get()) == 0) return QStringLiteral("sem assinante");
  for (int i = 0; i < sk_X509_num(assinantes.get()); ++i) {
    if (!serveParaCodigo(sk_X509_value(assinantes.get(), i)))
      return QStringLiteral("certificado não serve para assinar programas");
  }
  if (BIO_flush(saida) != 1) return QStringLiteral("programa não gravado");
  return {};
}

SignatureVerifier::Resultado OpenSslSignatureVerifier::verificar(const QByteArray& assinado) const {
  if (assinado.isEmpty()) return falha(QStringLiteral("arquivo vazio"));
  Bio entrada(BIO_new_mem_buf(assinado.constData(), static_cast<int>(assinado.size())));
  Bio saida(BIO_new(BIO_s_mem()));
  const QString motivo = verificarEnvelope(entrada.get(), saida.get());
  if (!motivo.isEmpty()) return falha(motivo);
  char* dados = nullptr;
  const long tamanho = BIO_get_mem_data(saida.get(), &dados);
  if (tamanho <= 0 || dados == nullptr) return falha(QStringLiteral("programa vazio"));
  return {QByteArray(dados, static_cast<qsizetype>(tamanho)), QString()};
}

QString OpenSslSignatureVerifier::verificarArquivo(const QString& assinado, const QString& programa) const {
  const QByteArray nomeEntrada = QFile::encodeName(assinado);
  struct stat info{};
  if (::stat(nomeEntrada.constData(), &info) != 0 || info.st_size == 0)
    return QStringLiteral("assinatura recusada: arquivo vazio");
  Bio entrada(BIO_new_file(nomeEntrada.constData(), "rb"));
  if (!entrada) return QStringLiteral("assinatura recusada: ") + erroOpenSsl("arquivo ilegível");

  // Written unexecutable; made a program only once every check has passed.
  const QByteArray nomeSaida = QFile::encodeName(programa);
  const int fd = ::open(nomeSaida.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return QStringLiteral("não gravado");
  Bio saida(BIO_new_fd(fd, BIO_CLOSE));
  if (!saida) ::close(fd);
  QString motivo = verificarEnvelope(entrada.get(), saida.get());
  if (motivo.isEmpty()) {
    struct stat escrito{};
    if (::fstat(fd, &escrito) != 0 || escrito.st_size == 0) motivo = QStringLiteral("programa vazio");
    else if (::fchmod(fd, 0700) != 0) motivo = QStringLiteral("não gravado");
    if (motivo.isEmpty()) return {};
  } else {
    motivo = QStringLiteral("assinatura recusada: ") + motivo;
  }
  saida.reset();
  ::unlink(nomeSaida.constData());
  return motivo;
}
