#include "platform/linux/openssl_signature_verifier.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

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

// A signer certificate that names its uses must name code signing, and one that names what its
// key may do must let it sign (digitalSignature), as OpenSSL's own verify of a signer demands.
bool serveParaCodigo(X509* certificado) {
  const uint32_t extensoes = X509_get_extension_flags(certificado);
  if ((extensoes & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(certificado) & KU_DIGITAL_SIGNATURE) == 0) return false;
  if ((extensoes & EXFLAG_XKUSAGE) == 0) return true;
  return (X509_get_extended_key_usage(certificado) & XKU_CODE_SIGN) != 0;
}

// The first fault that the chain's verification met, kept by its callback: the CMS layer reports
// every one of them as "certificate verify error".
struct FalhaDaCadeia {
  int erro = X509_V_OK;
  int profundidade = 0;
};
thread_local FalhaDaCadeia* falhaDaCadeia = nullptr;

int anotarFalha(int ok, X509_STORE_CTX* contexto) {
  if (ok == 0 && falhaDaCadeia != nullptr && falhaDaCadeia->erro == X509_V_OK) {
    falhaDaCadeia->erro = X509_STORE_CTX_get_error(contexto);
    falhaDaCadeia->profundidade = X509_STORE_CTX_get_error_depth(contexto);
  }
  return ok;
}

// The fault in the user's words where it is one of validity; else empty.
QString textoDaFalha(const FalhaDaCadeia& f) {
  const QString de = f.profundidade == 0 ? QStringLiteral("do assinante") : QStringLiteral("da cadeia do assinante");
  switch (f.erro) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("certificado %1 expirado").arg(de);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("certificado %1 ainda não válido").arg(de);
    default:
      return {};
  }
}

// The envelope in its file, read as BER: only the headers of its elements and the parts around
// the program are read into memory; the program is streamed from the file.
class ArquivoBer {
 public:
  ArquivoBer(int fd, qint64 tamanho) : _fd(fd), _tamanho(tamanho) {}
  qint64 tamanho() const { return _tamanho; }
  int fd() const { return _fd; }
  // Exactly `n` bytes at `pos`.
  bool ler(qint64 pos, void* destino, qint64 n) const {
    auto* p = static_cast<char*>(destino);
    while (n > 0) {
      const ssize_t k = ::pread(_fd, p, static_cast<size_t>(n), static_cast<off_t>(pos));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      pos += k;
      n -= k;
    }
    return true;
  }

 private:
  int _fd;
  qint64 _tamanho;
};

struct Elemento {
  qint64 inicio = 0;    // of its header
  qint64 conteudo = 0;  // of its contents
  qint64 tamanho = 0;   // of its contents; -1: indefinite, up to its end-of-contents mark
  unsigned char tag = 0;
  bool fimDeConteudo() const { return tag == 0 && tamanho == 0; }
};

constexpr unsigned char kSequencia = 0x30;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kOctetos = 0x04;
constexpr unsigned char kOctetosConstruidos = 0x24;
constexpr unsigned char kExplicito0 = 0xA0;
constexpr int kProfundidadeMaxima = 32;
// Everything of the envelope but the program (certificates, signer information) is read into
// memory; the bound keeps a check's memory to a fixed amount beside the program's file.
constexpr qint64 kRestoMaximo = 4 * 1024 * 1024;

// The header of the element at `pos`, whose contents must end by `limite`.
std::optional<Elemento> cabecalho(const ArquivoBer& arquivo, qint64 pos, qint64 limite) {
  unsigned char b[10];
  const qint64 n = std::min<qint64>(sizeof b, limite - pos);
  if (n < 2 || !arquivo.ler(pos, b, n)) return std::nullopt;
  Elemento e;
  e.inicio = pos;
  e.tag = b[0];
  if ((b[0] & 0x1F) == 0x1F) return std::nullopt;  // no tag of an envelope needs the long form
  qint64 tamanhoCabecalho = 2;
  if (b[1] < 0x80) {
    e.tamanho = b[1];
  } else if (b[1] == 0x80) {
    if ((b[0] & 0x20) == 0) return std::nullopt;
    e.tamanho = -1;
  } else {
    const int bytes = b[1] & 0x7F;
    if (bytes > 7 || 2 + bytes > n) return std::nullopt;
    e.tamanho = 0;
    for (int i = 0; i < bytes; ++i) e.tamanho = (e.tamanho << 8) | b[2 + i];
    tamanhoCabecalho += bytes;
  }
  e.conteudo = pos + tamanhoCabecalho;
  if (e.tamanho > limite - e.conteudo) return std::nullopt;
  return e;
}

// The elements inside a constructed one, in order, up to its end (after its end-of-contents mark
// when its length is indefinite).
class Filhos {
 public:
  Filhos(const ArquivoBer& arquivo, const Elemento& pai, qint64 limite)
      : _arquivo(arquivo),
        _pos(pai.conteudo),
        _limite(pai.tamanho >= 0 ? pai.conteudo + pai.tamanho : limite),
        _indefinido(pai.tamanho < 0) {}
  // The next one, none at the end or on an error (then `erro()`).
  std::optional<Elemento> proximo(int profundidade);
  bool erro() const { return _erro; }
  // Where the parent ends, once every element was read.
  qint64 fim() const { return _pos; }

 private:
  const ArquivoBer& _arquivo;
  qint64 _pos;
  qint64 _limite;
  bool _indefinido;
  bool _acabou = false;
  bool _erro = false;
};

// Where the element ends (its end-of-contents mark included); none when it is malformed.
std::optional<qint64> fimDe(const ArquivoBer& arquivo, const Elemento& e, qint64 limite, int profundidade) {
  if (e.tamanho >= 0) return e.conteudo + e.tamanho;
  if (profundidade > kProfundidadeMaxima) return std::nullopt;
  Filhos filhos(arquivo, e, limite);
  while (filhos.proximo(profundidade + 1)) {
  }
  if (filhos.erro()) return std::nullopt;
  return filhos.fim();
}

std::optional<Elemento> Filhos::proximo(int profundidade) {
  if (_acabou || _erro) return std::nullopt;
  if (!_indefinido && _pos == _limite) {
    _acabou = true;
    return std::nullopt;
  }
  const std::optional<Elemento> e = cabecalho(_arquivo, _pos, _limite);
  if (!e || (e->fimDeConteudo() && !_indefinido)) {
    _erro = true;
    return std::nullopt;
  }
  if (e->fimDeConteudo()) {
    _pos = e->conteudo;
    _acabou = true;
    return std::nullopt;
  }
  const std::optional<qint64> fim = fimDe(_arquivo, *e, _limite, profundidade);
  if (!fim) {
    _erro = true;
    return std::nullopt;
  }
  _pos = *fim;
  return e;
}

// The program's bytes inside the envelope: one OCTET STRING, or (BER) a constructed one whose
// pieces are OCTET STRINGs, read piece by piece without keeping the list of pieces.
class Pedacos {
 public:
  Pedacos(const ArquivoBer& arquivo, const Elemento& raiz, qint64 limite) : _arquivo(arquivo), _raiz(raiz), _limite(limite) {}
  struct Pedaco {
    qint64 inicio;
    qint64 tamanho;
  };
  // The next piece; none at the end or on an error (then `erro()`).
  std::optional<Pedaco> proximo() {
    if (_erro) return std::nullopt;
    if (!_comecou) {
      _comecou = true;
      if (_raiz.tag == kOctetos) {
        _fim = _raiz.conteudo + _raiz.tamanho;
        return Pedaco{_raiz.conteudo, _raiz.tamanho};
      }
      if (_raiz.tag != kOctetosConstruidos) return falhar();
      _abertos.push_back(_raiz.tamanho >= 0 ? _raiz.conteudo + _raiz.tamanho : -1);
      _pos = _raiz.conteudo;
    }
    while (!_abertos.empty()) {
      const qint64 fimAberto = _abertos.back();
      if (fimAberto >= 0 && _pos == fimAberto) {
        _abertos.pop_back();
        continue;
      }
      const qint64 limite = fimAberto >= 0 ? fimAberto : _limite;
      const std::optional<Elemento> e = cabecalho(_arquivo, _pos, limite);
      if (!e) return falhar();
      if (e->fimDeConteudo()) {
        if (fimAberto >= 0) return falhar();
        _pos = e->conteudo;
        _abertos.pop_back();
        continue;
      }
      if (e->tag == kOctetos) {
        _pos = e->conteudo + e->tamanho;
        return Pedaco{e->conteudo, e->tamanho};
      }
      if (e->tag != kOctetosConstruidos || _abertos.size() >= kProfundidadeMaxima) return falhar();
      _abertos.push_back(e->tamanho >= 0 ? e->conteudo + e->tamanho : -1);
      _pos = e->conteudo;
    }
    _fim = std::max(_fim, _pos);
    return std::nullopt;
  }
  bool erro() const { return _erro; }
  // Where the program's element ends, once every piece was read.
  qint64 fim() const { return _fim; }

 private:
  std::optional<Pedaco> falhar() {
    _erro = true;
    return std::nullopt;
  }

  const ArquivoBer& _arquivo;
  Elemento _raiz;
  qint64 _limite;
  bool _comecou = false;
  bool _erro = false;
  qint64 _pos = 0;
  qint64 _fim = 0;
  std::vector<qint64> _abertos;  // ends of the constructed pieces open; -1: indefinite
};

void anexarTamanho(QByteArray& der, qint64 tamanho) {
  if (tamanho < 0x80) {
    der.append(static_cast<char>(tamanho));
    return;
  }
  QByteArray bytes;
  for (qint64 t = tamanho; t > 0; t >>= 8) bytes.prepend(static_cast<char>(t & 0xFF));
  der.append(static_cast<char>(0x80 | bytes.size()));
  der.append(bytes);
}

QByteArray tlv(unsigned char tag, const QByteArray& conteudo) {
  QByteArray der;
  der.append(static_cast<char>(tag));
  anexarTamanho(der, conteudo.size());
  der.append(conteudo);
  return der;
}

// The envelope as it stands without its program (a detached envelope, which OpenSSL reads in
// memory), and where the program lies in the file.
struct EnvelopeSeparado {
  QByteArray semPrograma;
  Elemento programa;
  qint64 limitePrograma = 0;
};

// Reads the envelope's structure: ContentInfo { contentType, [0] SignedData { version,
// digestAlgorithms, encapContentInfo { eContentType, [0] program }, the rest } }. The error, or
// empty.
QString separar(const ArquivoBer& arquivo, EnvelopeSeparado& envelope) {
  const QString malformado = QStringLiteral("não é um envelope assinado");
  qint64 resto = kRestoMaximo;
  // Bytes of an element kept as they stand.
  const auto copiar = [&](const Elemento& e, qint64 fim, QByteArray& destino) {
    if (fim - e.inicio > resto) return false;
    resto -= fim - e.inicio;
    const qsizetype antes = destino.size();
    destino.resize(antes + static_cast<qsizetype>(fim - e.inicio));
    return arquivo.ler(e.inicio, destino.data() + antes, fim - e.inicio);
  };
  const std::optional<Elemento> info = cabecalho(arquivo, 0, arquivo.tamanho());
  if (!info || info->tag != kSequencia) return malformado;
  Filhos deInfo(arquivo, *info, arquivo.tamanho());
  const std::optional<Elemento> tipo = deInfo.proximo(1);
  QByteArray dentroDeInfo;
  if (!tipo || tipo->tag != kOid || !copiar(*tipo, tipo->conteudo + tipo->tamanho, dentroDeInfo)) return malformado;
  // The [0] is walked by hand: its contents are not all to be read.
  const std::optional<Elemento> explicito = cabecalho(arquivo, deInfo.fim(), arquivo.tamanho());
  if (!explicito || explicito->tag != kExplicito0) return QStringLiteral("envelope sem assinatura");
  const qint64 limiteExplicito =
      explicito->tamanho >= 0 ? explicito->conteudo + explicito->tamanho : arquivo.tamanho();
  const std::optional<Elemento> assinado = cabecalho(arquivo, explicito->conteudo, limiteExplicito);
  if (!assinado || assinado->tag != kSequencia) return QStringLiteral("envelope sem assinatura");
  const qint64 limiteAssinado = assinado->tamanho >= 0 ? assinado->conteudo + assinado->tamanho : limiteExplicito;

  QByteArray dentroDeAssinado;
  qint64 pos = assinado->conteudo;
  bool temPrograma = false;
  // At the end of `aberto`'s contents, which end by `limite`: past its end-of-contents mark when
  // its length is indefinite.
  const auto fechar = [&](const Elemento& aberto, qint64 limite) {
    if (aberto.tamanho >= 0) return pos == limite;
    const std::optional<Elemento> marca = cabecalho(arquivo, pos, limite);
    if (!marca || !marca->fimDeConteudo()) return false;
    pos = marca->conteudo;
    return true;
  };
  for (int indice = 0;; ++indice) {
    if (assinado->tamanho >= 0 && pos == limiteAssinado) break;
    const std::optional<Elemento> e = cabecalho(arquivo, pos, limiteAssinado);
    if (!e) return malformado;
    if (e->fimDeConteudo()) {
      if (assinado->tamanho >= 0) return malformado;
      pos = e->conteudo;
      break;
    }
    if (indice != 2) {
      // Walked no further than what may be kept.
      const std::optional<qint64> fim = fimDe(arquivo, *e, std::min(limiteAssinado, e->inicio + resto), 1);
      if (!fim || !copiar(*e, *fim, dentroDeAssinado)) return fim ? QStringLiteral("envelope grande demais") : malformado;
      pos = *fim;
      continue;
    }
    // encapContentInfo: its type is kept, its program left in the file.
    if (e->tag != kSequencia) return malformado;
    const qint64 limiteEncap = e->tamanho >= 0 ? e->conteudo + e->tamanho : limiteAssinado;
    const std::optional<Elemento> tipoConteudo = cabecalho(arquivo, e->conteudo, limiteEncap);
    QByteArray dentroDeEncap;
    if (!tipoConteudo || tipoConteudo->tag != kOid ||
        !copiar(*tipoConteudo, tipoConteudo->conteudo + tipoConteudo->tamanho, dentroDeEncap))
      return malformado;
    pos = tipoConteudo->conteudo + tipoConteudo->tamanho;
    const std::optional<Elemento> programa = cabecalho(arquivo, pos, limiteEncap);
    if (programa && programa->tag == kExplicito0) {
      const qint64 limitePrograma = programa->tamanho >= 0 ? programa->conteudo + programa->tamanho : limiteEncap;
      const std::optional<Elemento> octetos = cabecalho(arquivo, programa->conteudo, limitePrograma);
      if (!octetos) return malformado;
      Pedacos pedacos(arquivo, *octetos, limitePrograma);
      while (pedacos.proximo()) {
      }
      if (pedacos.erro()) return malformado;
      envelope.programa = *octetos;
      envelope.limitePrograma = limitePrograma;
      temPrograma = true;
      pos = pedacos.fim();
      if (!fechar(*programa, limitePrograma)) return malformado;
    }
    if (!fechar(*e, limiteEncap)) return malformado;
    dentroDeAssinado.append(tlv(kSequencia, dentroDeEncap));
  }
  if (!temPrograma) return QStringLiteral("envelope sem o programa");
  // OpenSSL reads only the rebuilt envelope: that the SignedData's [0] and the ContentInfo are
  // closed, and that nothing follows them, is seen here alone.
  const qint64 limiteInfo = info->tamanho >= 0 ? info->conteudo + info->tamanho : arquivo.tamanho();
  if (!fechar(*explicito, limiteExplicito) || !fechar(*info, limiteInfo)) return QStringLiteral("envelope incompleto");
  if (pos != arquivo.tamanho()) return QStringLiteral("bytes além do envelope");
  dentroDeInfo.append(tlv(kExplicito0, tlv(kSequencia, dentroDeAssinado)));
  envelope.semPrograma = tlv(kSequencia, dentroDeInfo);
  return {};
}

// A source BIO over the program's pieces in the envelope's file.
struct Fonte {
  const ArquivoBer* arquivo;
  Pedacos* pedacos;
  qint64 pos = 0;
  qint64 resta = 0;
  bool erro = false;
};

int lerFonte(BIO* bio, char* destino, int tamanho) {
  auto* fonte = static_cast<Fonte*>(BIO_get_data(bio));
  while (fonte->resta == 0) {
    const std::optional<Pedacos::Pedaco> pedaco = fonte->pedacos->proximo();
    if (!pedaco) {
      fonte->erro = fonte->pedacos->erro();
      return fonte->erro ? -1 : 0;
    }
    fonte->pos = pedaco->inicio;
    fonte->resta = pedaco->tamanho;
  }
  const qint64 n = std::min<qint64>(tamanho, fonte->resta);
  if (n <= 0) return 0;
  if (!fonte->arquivo->ler(fonte->pos, destino, n)) {
    fonte->erro = true;
    return -1;
  }
  fonte->pos += n;
  fonte->resta -= n;
  return static_cast<int>(n);
}

// A sink BIO over the program's file that keeps the error of a failed write: a full disk is not
// a bad signature.
struct Destino {
  int fd;
  int erro = 0;
};

int gravarDestino(BIO* bio, const char* dados, int tamanho) {
  auto* destino = static_cast<Destino*>(BIO_get_data(bio));
  int escrito = 0;
  while (escrito < tamanho) {
    const ssize_t n = ::write(destino->fd, dados + escrito, static_cast<size_t>(tamanho - escrito));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      destino->erro = n < 0 ? errno : ENOSPC;
      return -1;
    }
    escrito += static_cast<int>(n);
  }
  return escrito;
}

long controlar(BIO*, int comando, long, void*) { return comando == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* metodo(const char* nome, bool fonte) {
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, nome);
  if (m == nullptr) return nullptr;
  if (fonte) BIO_meth_set_read(m, lerFonte);
  else BIO_meth_set_write(m, gravarDestino);
  BIO_meth_set_ctrl(m, controlar);
  return m;
}

Bio novoBio(bool fonte, void* dados) {
  static BIO_METHOD* const deFonte = metodo("envelope: programa", true);
  static BIO_METHOD* const deDestino = metodo("programa gravado", false);
  BIO_METHOD* m = fonte ? deFonte : deDestino;
  Bio bio(m ? BIO_new(m) : nullptr);
  if (bio) {
    BIO_set_data(bio.get(), dados);
    BIO_set_init(bio.get(), 1);
  }
  return bio;
}

QString textoDoErrno(int erro) { return QString::fromLocal8Bit(std::strerror(erro)); }

}  // namespace

OpenSslSignatureVerifier::OpenSslSignatureVerifier(QString arquivoAncoras) : _ancoras(std::move(arquivoAncoras)) {}

QString OpenSslSignatureVerifier::verificarEnvelope(const QByteArray& der, BIO* conteudoSeparado, BIO* saida) const {
  ERR_clear_error();
  Store ancoras(X509_STORE_new());
  const QByteArray caminho = QFile::encodeName(_ancoras);
  if (!ancoras || _ancoras.isEmpty() || X509_STORE_load_file(ancoras.get(), caminho.constData()) != 1)
    return erroOpenSsl("sem âncoras de confiança");
  // Trust comes from the anchors alone; the use of the signer is checked below.
  X509_STORE_set_purpose(ancoras.get(), X509_PURPOSE_ANY);

  // Read in place, to see where it ends.
  const auto* inicio = reinterpret_cast<const unsigned char*>(der.constData());
  const unsigned char* fim = inicio;
  Cms envelope(d2i_CMS_ContentInfo(nullptr, &fim, static_cast<long>(der.size())));
  if (!envelope) return erroOpenSsl("não é um envelope assinado");
  if (fim != inicio + der.size()) return QStringLiteral("bytes além do envelope");
  if (OBJ_obj2nid(CMS_get0_type(envelope.get())) != NID_pkcs7_signed) return QStringLiteral("envelope sem assinatura");
  if (conteudoSeparado == nullptr) {
    ASN1_OCTET_STRING** conteudo = CMS_get0_content(envelope.get());
    if (conteudo == nullptr || *conteudo == nullptr) return QStringLiteral("envelope sem o programa");
  }

  if (saida == nullptr) return QStringLiteral("assinatura inválida");
  FalhaDaCadeia falha;
  X509_STORE_set_verify_cb(ancoras.get(), anotarFalha);
  falhaDaCadeia = &falha;
  const int verificou = CMS_verify(envelope.get(), nullptr, ancoras.get(), conteudoSeparado, saida, CMS_BINARY);
  falhaDaCadeia = nullptr;
  if (verificou != 1) {
    const QString validade = textoDaFalha(falha);
    const QString erro = erroOpenSsl("assinatura inválida");
    return validade.isEmpty() ? erro : validade + QStringLiteral(" (") + erro + QLatin1Char(')');
  }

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
  Bio saida(BIO_new(BIO_s_mem()));
  const QString motivo = verificarEnvelope(assinado, nullptr, saida.get());
  if (!motivo.isEmpty()) return falha(motivo);
  char* dados = nullptr;
  const long tamanho = BIO_get_mem_data(saida.get(), &dados);
  if (tamanho <= 0 || dados == nullptr) return falha(QStringLiteral("programa vazio"));
  return {QByteArray(dados, static_cast<qsizetype>(tamanho)), QString()};
}

SignatureVerifier::Verificacao OpenSslSignatureVerifier::verificarArquivo(const QString& assinado,
                                                                        const QString& programa) const {
  const auto recusada = [](const QString& motivo) {
    return Verificacao{Verificacao::Falha::assinatura, QStringLiteral("assinatura recusada: ") + motivo};
  };
  const QByteArray nomeEntrada = QFile::encodeName(assinado);
  const int fdEntrada = ::open(nomeEntrada.constData(), O_RDONLY | O_CLOEXEC);
  if (fdEntrada < 0) return recusada(QStringLiteral("arquivo ilegível: ") + textoDoErrno(errno));
  struct stat info{};
  const bool lido = ::fstat(fdEntrada, &info) == 0;
  const ArquivoBer arquivo(fdEntrada, lido ? info.st_size : 0);
  const auto fecharEntrada = qScopeGuard([fdEntrada] { ::close(fdEntrada); });
  if (arquivo.tamanho() == 0) return recusada(QStringLiteral("arquivo vazio"));

  EnvelopeSeparado envelope;
  const QString malformado = separar(arquivo, envelope);
  if (!malformado.isEmpty()) return recusada(malformado);

  // Written unexecutable; made a program only once every check has passed.
  const QByteArray nomeSaida = QFile::encodeName(programa);
  const int fd = ::open(nomeSaida.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {Verificacao::Falha::gravacao, QStringLiteral("não gravado: ") + textoDoErrno(errno)};
  Verificacao resultado;
  {
    Pedacos pedacos(arquivo, envelope.programa, envelope.limitePrograma);
    Fonte fonte{&arquivo, &pedacos};
    Destino destino{fd};
    Bio conteudo = novoBio(true, &fonte);
    Bio saida = novoBio(false, &destino);
    const QString motivo = verificarEnvelope(envelope.semPrograma, conteudo.get(), saida.get());
    if (destino.erro != 0)
      resultado = {Verificacao::Falha::gravacao, QStringLiteral("não gravado: ") + textoDoErrno(destino.erro)};
    else if (fonte.erro)
      resultado = recusada(QStringLiteral("arquivo ilegível"));
    else if (!motivo.isEmpty())
      resultado = recusada(motivo);
  }
  if (resultado.falha == Verificacao::Falha::nenhuma) {
    struct stat escrito{};
    if (::fstat(fd, &escrito) != 0 || escrito.st_size == 0) resultado = recusada(QStringLiteral("programa vazio"));
    else if (::fchmod(fd, 0700) != 0)
      resultado = {Verificacao::Falha::gravacao, QStringLiteral("não gravado: ") + textoDoErrno(errno)};
  }
  if (::close(fd) != 0 && resultado.falha == Verificacao::Falha::nenhuma)
    resultado = {Verificacao::Falha::gravacao, QStringLiteral("não gravado: ") + textoDoErrno(errno)};
  if (resultado.falha != Verificacao::Falha::nenhuma) ::unlink(nomeSaida.constData());
  return resultado;
}
