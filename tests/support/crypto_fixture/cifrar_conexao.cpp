/*
 * Test fixtures for encrypted connection data. `cifrarConexao` encrypts bytes with AES-256-CBC
 * under the key and IV that `CryptographyRoute` derives from a validator, and returns Base64.
 * `acessoDeTeste` and `dadosConexaoDeTeste` build the compact JSON plaintext that is fed to it.
 */
#include "cifrar_conexao.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "routes/cryptography_route.h"

QString cifrarConexao(const QByteArray& claro, const QString& validador, bool padding) {
  const QByteArray chave = CryptographyRoute::aesKey(validador);
  const QByteArray vetor = CryptographyRoute::iv(validador);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // CBC padding adds 1 to 16 bytes, so one spare block always suffices; for example, 20 plaintext
  // bytes become 32 bytes of cipher text, which fits in 36.
  QByteArray saida(claro.size() + 16, '\0');
  int parcial = 0, final = 0;
  auto* out = reinterpret_cast<unsigned char*>(saida.data());
  // If any OpenSSL step fails the function throws; the unique_ptr frees the context on that path
  // and on success alike.
  if (!ctx ||
      EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(chave.constData()),
                          reinterpret_cast<const unsigned char*>(vetor.constData()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &parcial, reinterpret_cast<const unsigned char*>(claro.constData()),
                        static_cast<int>(claro.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + parcial, &final) != 1)
    throw std::runtime_error("cifrarConexao: falha do OpenSSL");
  // Keeps only what Update and Final actually wrote; for example, 32 of the 36 bytes.
  saida.truncate(parcial + final);
  // Base64 output is pure ASCII, so reading it as Latin-1 loses nothing.
  return QString::fromLatin1(saida.toBase64());
}

QJsonObject acessoDeTeste(const QString& id, const QString& usuario, const QString& fantasia, const QString& token,
                          const QString& conta) {
  return QJsonObject{{"Id", id},
                     {"Selecionado", true},
                     {"NomeUsuario", usuario},
                     {"Documento", "11222333000181"},
                     {"Conta", conta},
                     {"Fantasia", fantasia},
                     {"Chaves", QJsonObject{{"Token", token}}},
                     {"Credenciais", QJsonObject{{"Endereco", "127.0.0.1"},
                                                 {"Dominio", ""},
                                                 {"Usuario", "u"},
                                                 {"Senha", "s"},
                                                 {"PortaExterna", 3389}}},
                     {"Aplicacoes", QJsonArray{}},
                     {"Tecnologia", 0}};
}

QByteArray dadosConexaoDeTeste(const QDateTime& validade, const QString& conta) {
  const QJsonObject o{{"Validade", validade.toString(Qt::ISODate)},
                      {"Acessos", QJsonArray{acessoDeTeste("1", "ana", "Empresa A", "tA", conta),
                                             acessoDeTeste("2", "bruno", "Empresa B", "tB", conta)}}};
  // Compact JSON gives exactly the bytes that `cifrarConexao` is meant to encrypt.
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
