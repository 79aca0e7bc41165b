#include "routes/cryptography_route.h"

#include <QStringDecoder>
#include <QUtf8StringView>
#include <memory>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "infra/console.h"
#include "infra/entrega.h"
#include "infra/erro_app.h"
#include "infra/memoria_livre.h"
#include "routes/device_authenticator.h"
#include "routes/local_store_route.h"

namespace {

constexpr int kTamanhoChave = 32;
constexpr int kTamanhoBloco = 16;

// Wipes a buffer that held key material or plaintext when it goes out of scope.
struct Apagar {
  QByteArray& dados;
  ~Apagar() {
    if (!dados.isEmpty()) OPENSSL_cleanse(dados.data(), static_cast<size_t>(dados.size()));
  }
};

using Contexto = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

CryptographyRoute::CryptographyRoute(SecureStore& store, DeviceIdentity& identidade)
    : _store(store), _identidade(identidade) {}

QByteArray CryptographyRoute::aesKey(const QString& validador) {
  const QByteArray bytes = validador.toUtf8();
  QByteArray chave(kTamanhoChave, Qt::Uninitialized);
  unsigned int tamanho = 0;
  if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), reinterpret_cast<unsigned char*>(chave.data()),
                 &tamanho, EVP_sha256(), nullptr) != 1 ||
      tamanho != kTamanhoChave)
    throw ErroApp(QStringLiteral("Falha ao derivar a chave de acesso"));
  return chave;
}

QByteArray CryptographyRoute::iv(const QString& validador) {
  const QByteArray vetor = validador.right(8).toUtf8() + validador.left(8).toUtf8();
  // A stored validator that was tampered with (non-ASCII, too short) gives another length.
  if (vetor.size() != kTamanhoBloco) throw ErroApp(QStringLiteral("Validador do dispositivo inválido"));
  return vetor;
}

// The plaintext bytes, decrypted in the buffer the Base64 was decoded into: near the bound of an
// answer every copy is megabytes. Wiped by the caller.
QByteArray CryptographyRoute::decifrar(const CryptographyModel& model) {
  QByteArray vetor = iv(model.validador);
  Apagar apagarVetor{vetor};
  QByteArray chave = aesKey(model.validador);
  Apagar apagarChave{chave};

  // Characters outside Latin-1 become "?", which is no Base64 either. The temporary is decoded
  // in place.
  auto decodificado =
      QByteArray::fromBase64Encoding(model.jsonEncrypt.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  QByteArray dados = std::move(decodificado.decoded);
  Apagar apagarDados{dados};
  if (!decodificado) throw ErroApp(QStringLiteral("Dados de conexão fora do formato Base64"));
  if (dados.isEmpty() || dados.size() % kTamanhoBloco != 0)
    throw ErroApp(QStringLiteral("Dados de conexão com tamanho inválido"));

  Contexto ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(chave.constData()),
                          reinterpret_cast<const unsigned char*>(vetor.constData()), nullptr) != 1)
    throw ErroApp(QStringLiteral("Falha ao preparar a decifragem"));

  // One update over the whole buffer in place (input and output the same, as OpenSSL allows):
  // it writes at most the input's length, holding back the last block, which the final step
  // writes without its padding.
  int parcial = 0;
  int final = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(dados.data());
  if (EVP_DecryptUpdate(ctx.get(), bytes, &parcial, bytes, static_cast<int>(dados.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes + parcial, &final) != 1)
    throw ErroApp(QStringLiteral("Falha ao decifrar os dados de conexão"));
  dados.truncate(parcial + final);
  if (!QUtf8StringView(dados).isValidUtf8()) throw ErroApp(QStringLiteral("Dados de conexão fora do formato UTF-8"));
  QByteArray claro;
  claro.swap(dados);
  return claro;
}

QString CryptographyRoute::decrypt(const CryptographyModel& model) {
  QByteArray claro = decifrar(model);
  Apagar apagarClaro{claro};
  return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless)(claro);
}

ConexaoCloudUpdate CryptographyRoute::abrir(const QString& cifrado, const QString& validador) {
  // Read from the plaintext bytes: no text copy of them.
  QByteArray json = decifrar(CryptographyModel{cifrado, validador});
  Apagar apagarJson{json};
  return ConexaoCloudUpdate::fromJsonText(json);
}

QCoro::Task<ConexaoCloudUpdate> CryptographyRoute::abrirForaDaInterface(QString cifrado, QString validador) {
  struct Lido {
    std::optional<ConexaoCloudUpdate> dados;
    QString erro;
  };
  // The error goes back as text: only the caller's thread throws. The cipher text is freed on the
  // worker too.
  QCoro::Task<Lido> leitura =
      Entrega::emSegundoPlano(nullptr, [c = std::move(cifrado), v = std::move(validador)]() mutable {
        Lido lido;
        try {
          lido.dados = abrir(c, v);
        } catch (const std::exception& e) {
          lido.erro = textoDoErro(e);
        }
        c.clear();
        return lido;
      });
  Lido lido = co_await leitura;
  MemoriaLivre::devolverDepois();
  if (!lido.dados) throw ErroApp(lido.erro);
  co_return std::move(*lido.dados);
}

QCoro::Task<ConexaoCloudUpdate> CryptographyRoute::abrirForaDaInterface(CryptographyModel model) {
  co_return co_await abrirForaDaInterface(std::move(model.jsonEncrypt), std::move(model.validador));
}

QCoro::Task<ConexaoCloudUpdate> CryptographyRoute::getConexaoCloud() {
  const std::optional<QString> cifrado = co_await LocalStoreRoute(_store).jsonEncrypt();
  if (!cifrado || cifrado->isEmpty()) throw ErroApp(QString::fromUtf8(kErroJsonVazio));
  try {
    const QString validador = co_await DeviceAuthenticator(_store, _identidade).getValidation();
    co_return co_await abrirForaDaInterface(*cifrado, validador);
  } catch (const ErroChaveiro&) {
    // The keyring's, not the data's: the caller tells the user what to do.
    throw;
  } catch (const std::exception& e) {
    const QString linha = QString::fromUtf8(kErroValidacao) + QStringLiteral(": ") + textoDoErro(e);
    Console::erro(linha);
  }
  throw ErroApp(QString::fromUtf8(kErroValidacao));
}
