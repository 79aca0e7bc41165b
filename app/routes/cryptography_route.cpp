#include "routes/cryptography_route.h"

#include <QStringDecoder>
#include <memory>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "infra/console.h"
#include "infra/entrega.h"
#include "infra/erro_app.h"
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

QString CryptographyRoute::decrypt(const CryptographyModel& model) {
  QByteArray vetor = iv(model.validador);
  Apagar apagarVetor{vetor};
  QByteArray chave = aesKey(model.validador);
  Apagar apagarChave{chave};

  // Characters outside Latin-1 become "?", which is no Base64 either.
  const auto decodificado =
      QByteArray::fromBase64Encoding(model.jsonEncrypt.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decodificado)
    throw ErroApp(QStringLiteral("Dados de conexão fora do formato Base64"));
  const QByteArray& cifrado = *decodificado;
  if (cifrado.isEmpty() || cifrado.size() % kTamanhoBloco != 0)
    throw ErroApp(QStringLiteral("Dados de conexão com tamanho inválido"));

  Contexto ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(chave.constData()),
                          reinterpret_cast<const unsigned char*>(vetor.constData()), nullptr) != 1)
    throw ErroApp(QStringLiteral("Falha ao preparar a decifragem"));

  QByteArray claro(cifrado.size() + kTamanhoBloco, '\0');
  Apagar apagarClaro{claro};
  int parcial = 0;
  int final = 0;
  auto* saida = reinterpret_cast<unsigned char*>(claro.data());
  if (EVP_DecryptUpdate(ctx.get(), saida, &parcial, reinterpret_cast<const unsigned char*>(cifrado.constData()),
                        static_cast<int>(cifrado.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), saida + parcial, &final) != 1)
    throw ErroApp(QStringLiteral("Falha ao decifrar os dados de conexão"));

  auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString texto = utf8(QByteArrayView(claro.constData(), parcial + final));
  if (utf8.hasError()) throw ErroApp(QStringLiteral("Dados de conexão fora do formato UTF-8"));
  return texto;
}

ConexaoCloudUpdate CryptographyRoute::abrir(const QString& cifrado, const QString& validador) {
  QString texto = decrypt(CryptographyModel{cifrado, validador});
  QByteArray json = texto.toUtf8();
  Apagar apagarJson{json};
  texto.fill(QLatin1Char(' '));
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
  } catch (const std::exception& e) {
    const QString linha = QString::fromUtf8(kErroValidacao) + QStringLiteral(": ") + textoDoErro(e);
    Console::erro(linha);
  }
  throw ErroApp(QString::fromUtf8(kErroValidacao));
}
