// Device validator and decryption of the stored connection data. The known-answer vector was
// made with the openssl command line, independently of this code.
#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "memory_secure_store.h"
#include "routes/cryptography_route.h"
#include "routes/device_authenticator.h"

namespace {

// The validator the default IdentidadeFalsa yields: its volume run 1A2B3C4D followed by its
// processor run BFEBFBFF000906EA, 24 characters in all.
const QString kValidadorVetor = QStringLiteral("1A2B3C4DBFEBFBFF000906EA");
const QString kCifradoVetor = QStringLiteral("RyZBEqvgu3sagxF64ruJcuON8njAEh7njQ7mY/foJ3utNzofoLgzdIZRMiEImqDA");
const QString kClaroVetor = QStringLiteral(R"({"Validade":"2026-12-15T10:00:00","Acessos":[]})");

// Identifiers as the system would print them, counting the queries.
class IdentidadeFalsa : public DeviceIdentity {
 public:
  // The defaults mimic printed output with a header and a dashed line above the value, so the hex
  // run must be picked out of surrounding text. nullopt stands for a query that failed.
  std::optional<QString> volume = QStringLiteral("VolumeSerialNumber\n------------------\n1A2B3C4D\n");
  std::optional<QString> processador = QStringLiteral("ProcessorId\n-----------\nBFEBFBFF000906EA\n");
  // Counts both queries, so tests can tell a validator computed from the identity apart from one
  // read back from the store.
  int consultas = 0;
  std::optional<QString> volumeSerialText() override {
    ++consultas;
    return volume;
  }
  std::optional<QString> processorIdText() override {
    ++consultas;
    return processador;
  }
};

struct Ambiente {
  MemorySecureStore store;
  IdentidadeFalsa identidade;
  // Declared after store and identidade, so both are built before rota, which is constructed from
  // them.
  CryptographyRoute rota{store, identidade};

  // Puts cipher text under kJsonEncrypt and, unless nullopt is passed, a validator under
  // kValidationToken. Leaving the validator out makes the route compute it from identidade.
  void guardar(const QString& cifrado, const std::optional<QString>& validador = kValidadorVetor) {
    store.valores.insert(QString::fromUtf8(SecureStore::kJsonEncrypt), cifrado);
    if (validador) store.valores.insert(QString::fromUtf8(SecureStore::kValidationToken), *validador);
  }
};

// Returns the message of an ErroApp thrown by f, or a marker text when nothing is thrown, so tests
// can compare exact messages. Other exception types pass through.
QString mensagemDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErroApp& e) {
    return e.mensagem();
  }
  return QStringLiteral("<sem erro>");
}

// The key is 32 bytes (64 hex digits) derived from the validator. The IV is the validator's last
// eight characters followed by its first eight: 000906EA, then 1A2B3C4D.
TEST(CryptographyRoute, KnownAnswerVector) {
  EXPECT_EQ(CryptographyRoute::aesKey(kValidadorVetor).toHex(),
            QByteArray("0fb1e83ac5ccdade7a28b34ab405a02a2f13bad011e63d83497620f704f8b6a5"));
  EXPECT_EQ(CryptographyRoute::iv(kValidadorVetor), QByteArray("000906EA1A2B3C4D"));
  EXPECT_EQ(CryptographyRoute::decrypt({kCifradoVetor, kValidadorVetor}), kClaroVetor);
  // The fixture encrypter agrees with the openssl command line.
  EXPECT_EQ(cifrarConexao(kClaroVetor.toUtf8(), kValidadorVetor), kCifradoVetor);
}

TEST(CryptographyRoute, GetConexaoCloudReadsTheStoredData) {
  Ambiente a;
  a.guardar(kCifradoVetor);
  const ConexaoCloudUpdate c = aguardar(a.rota.getConexaoCloud());
  EXPECT_EQ(c.validade, QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::LocalTime));
  ASSERT_TRUE(c.acessos.has_value());
  EXPECT_TRUE(c.acessos->isEmpty());
  // The stored validator serves: no identity query runs.
  EXPECT_EQ(a.identidade.consultas, 0);
}

TEST(CryptographyRoute, AccessesAndUnicodeSurviveTheRoundTrip) {
  Ambiente a;
  const QByteArray claro = QStringLiteral(
      R"({"Validade":"2026-12-15T10:00:00","Acessos":[{"Id":"1","Fantasia":"Açaí & Cia","Chaves":{"Token":"t-1"},)"
      R"("Credenciais":{"Senha":"senha-ç"},"Tecnologia":0}]})").toUtf8();
  a.guardar(cifrarConexao(claro, kValidadorVetor));
  const ConexaoCloudUpdate c = aguardar(a.rota.getConexaoCloud());
  ASSERT_EQ(c.acessos->size(), 1);
  EXPECT_EQ(c.acessos->front().fantasia, QStringLiteral("Açaí & Cia"));
  EXPECT_EQ(c.acessos->front().credenciais.senha, QStringLiteral("senha-ç"));
}

// An absent key and an empty stored string both give kErroJsonVazio.
TEST(CryptographyRoute, NothingStoredIsJsonEncryptVazio) {
  for (const std::optional<QString>& guardado : {std::optional<QString>{}, std::optional<QString>{QString()}}) {
    Ambiente a;
    if (guardado) a.guardar(*guardado);
    EXPECT_EQ(mensagemDe([&] { aguardar(a.rota.getConexaoCloud()); }), QString::fromUtf8(CryptographyRoute::kErroJsonVazio));
  }
}

// Every bad cipher text gives the generic error, with no crash and nothing written to the store.
TEST(CryptographyRoute, BadInputsFailWithTheValidationError) {
  const QByteArray bloco16 = "0123456789abcdef";
  // `legivel`: the decryption itself succeeds and the reading of the plaintext fails.
  struct Caso { const char* nome; QString cifrado; QString validador; bool legivel = false; };
  // 15 bytes and 17 bytes are not whole 16-byte blocks. The legivel rows decrypt fine and fail
  // only when the plaintext is read, yet getConexaoCloud still reports kErroValidacao. The not
  // UTF-8 row already fails inside decrypt, as do the short and non-ASCII validators.
  const Caso casos[] = {
      {"not Base64", QStringLiteral("!!!!not base64!!!!"), kValidadorVetor},
      {"Base64 with a line break", kCifradoVetor.left(20) + QLatin1Char('\n') + kCifradoVetor.mid(20), kValidadorVetor},
      {"Base64 with non-ASCII", kCifradoVetor.left(20) + QStringLiteral("ç") + kCifradoVetor.mid(21), kValidadorVetor},
      {"one byte short of a block", QString::fromLatin1(bloco16.left(15).toBase64()), kValidadorVetor},
      {"a block and a byte", QString::fromLatin1((bloco16 + "x").toBase64()), kValidadorVetor},
      {"wrong padding", cifrarConexao(QByteArray(15, ' ') + '\0', kValidadorVetor, false), kValidadorVetor},
      {"wrong key", kCifradoVetor, QStringLiteral("FFFFFFFFBFEBFBFF000906EA")},
      {"not JSON", cifrarConexao("isto nao e JSON", kValidadorVetor), kValidadorVetor, true},
      {"not UTF-8", cifrarConexao("{\"Fantasia\":\"\xff\xfe\"}", kValidadorVetor), kValidadorVetor},
      {"JSON array", cifrarConexao("[]", kValidadorVetor), kValidadorVetor, true},
      {"JSON of the wrong shape", cifrarConexao(R"({"Acessos":{"Id":"1"}})", kValidadorVetor), kValidadorVetor, true},
      {"access without Chaves", cifrarConexao(R"({"Acessos":[{"Id":"1","Credenciais":{}}]})", kValidadorVetor),
       kValidadorVetor, true},
      {"validator too short for an IV", kCifradoVetor, QStringLiteral("ABC")},
      {"validator with non-ASCII", kCifradoVetor, QStringLiteral("1A2B3C4DBFEBFBFF000906É")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Ambiente a;
    a.guardar(c.cifrado, c.validador);
    // Snapshot of the store, compared after the call to show that a failing read writes nothing.
    const auto antes = a.store.valores;
    EXPECT_EQ(mensagemDe([&] { aguardar(a.rota.getConexaoCloud()); }), QString::fromUtf8(CryptographyRoute::kErroValidacao));
    EXPECT_EQ(a.store.valores, antes);
    if (c.legivel) {
      EXPECT_NO_THROW(CryptographyRoute::decrypt({c.cifrado, c.validador}));
    } else {
      EXPECT_THROW(CryptographyRoute::decrypt({c.cifrado, c.validador}), ErroApp);
    }
  }
}

// With falhar set on the store, getConexaoCloud is expected to throw ErroApp, and its message is
// not checked.
TEST(CryptographyRoute, AStoreThatFailsFailsTheCall) {
  Ambiente a;
  a.guardar(kCifradoVetor);
  a.store.falhar = true;
  EXPECT_THROW(aguardar(a.rota.getConexaoCloud()), ErroApp);
}

// The first call runs both identity queries and stores the validator. The second returns it from
// the store, so the count stays at 2.
TEST(DeviceAuthenticator, ComputesStoresAndThenReusesTheValidator) {
  MemorySecureStore store;
  IdentidadeFalsa identidade;
  DeviceAuthenticator auth(store, identidade);
  EXPECT_EQ(aguardar(auth.getValidation()), kValidadorVetor);
  EXPECT_EQ(store.valores.value(QString::fromUtf8(SecureStore::kValidationToken)), kValidadorVetor);
  EXPECT_EQ(identidade.consultas, 2);
  EXPECT_EQ(aguardar(auth.getValidation()), kValidadorVetor);
  EXPECT_EQ(identidade.consultas, 2);
  // The validator never reaches the log in the clear.
  EXPECT_FALSE(MascaraSegredos::mascararLinha(QStringLiteral("v=") + kValidadorVetor).contains(kValidadorVetor));
}

TEST(DeviceAuthenticator, MissingPartsFallBackAndStillDecrypt) {
  MemorySecureStore store;
  IdentidadeFalsa identidade;
  // A volume text with no eight-digit hex run falls back to VOLUME and an empty processor text
  // falls back to CPU, giving VOLUMECPU.
  identidade.volume = QStringLiteral("VolumeSerialNumber\n------------------\n\n");
  identidade.processador = QString();
  EXPECT_EQ(aguardar(DeviceAuthenticator(store, identidade).getValidation()), QStringLiteral("VOLUMECPU"));
  // With nine characters the IV still takes the last eight, OLUMECPU, then the first eight,
  // VOLUMECP, so a fallback validator still yields a 16-byte IV.
  EXPECT_EQ(CryptographyRoute::iv(QStringLiteral("VOLUMECPU")), QByteArray("OLUMECPUVOLUMECP"));

  // Data encrypted under the fallback validator decrypts, and a null Acessos reads as none.
  store.valores.insert(QString::fromUtf8(SecureStore::kJsonEncrypt),
                       cifrarConexao(R"({"Validade":"2026-01-02T03:04:05","Acessos":null})", QStringLiteral("VOLUMECPU")));
  const ConexaoCloudUpdate c = aguardar(CryptographyRoute(store, identidade).getConexaoCloud());
  EXPECT_EQ(c.validade, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
  EXPECT_FALSE(c.acessos.has_value());

  // Bare text with no header also works. Only the processor part falls back, giving A1B2C3D4CPU.
  identidade.volume = QStringLiteral("A1B2C3D4");
  identidade.processador = QString();
  // Clearing the store drops the stored validator, so the next call computes it again instead of
  // returning VOLUMECPU.
  store.valores.clear();
  EXPECT_EQ(aguardar(DeviceAuthenticator(store, identidade).getValidation()), QStringLiteral("A1B2C3D4CPU"));
}

// Unlike empty text, a nullopt from either query is an error with its own message, and nothing is
// stored.
TEST(DeviceAuthenticator, AFailedQueryFailsAndStoresNothing) {
  struct Caso { bool volumeFalha; const char* erro; };
  const Caso casos[] = {{true, DeviceAuthenticator::kErroVolume}, {false, DeviceAuthenticator::kErroProcessador}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.erro);
    MemorySecureStore store;
    IdentidadeFalsa identidade;
    (c.volumeFalha ? identidade.volume : identidade.processador) = std::nullopt;
    EXPECT_EQ(mensagemDe([&] { aguardar(DeviceAuthenticator(store, identidade).getValidation()); }),
              QString::fromUtf8(c.erro));
    EXPECT_TRUE(store.valores.isEmpty());
    // Through the decryption it is the generic error.
    store.valores.insert(QString::fromUtf8(SecureStore::kJsonEncrypt), kCifradoVetor);
    // With cipher text stored but no validator, getConexaoCloud computes the validator. The query
    // failure then surfaces as kErroValidacao, and still no validator is stored.
    EXPECT_EQ(mensagemDe([&] { aguardar(CryptographyRoute(store, identidade).getConexaoCloud()); }),
              QString::fromUtf8(CryptographyRoute::kErroValidacao));
    EXPECT_FALSE(store.valores.contains(QString::fromUtf8(SecureStore::kValidationToken)));
  }
}

// primeiraSequenciaHex returns the first run of at least tamanho characters from 0-9 and A-F, cut
// to tamanho, or empty text. In DEADBEE-F0000000 the run DEADBEE has 7 characters and is skipped.
// In ABC 1234567 89ABCDEF0 the runs of 3 and 7 are skipped, and the 9-character run gives
// 89ABCDEF.
TEST(DeviceAuthenticator, PrimeiraSequenciaHex) {
  struct Caso { const char* texto; int tamanho; const char* esperado; };
  const Caso casos[] = {
      {"VolumeSerialNumber\n------------------\nA1B2C3D4\n", 8, "A1B2C3D4"},
      {"ProcessorId\n-----------\nBFEBFBFF000906EA\n", 16, "BFEBFBFF000906EA"},
      {"BFEBFBFF000906EA", 8, "BFEBFBFF"},        // a longer run gives its first characters
      {"ABC 1234567 89ABCDEF0", 8, "89ABCDEF"},  // shorter runs are skipped
      {"a1b2c3d4e5f6", 8, ""},                    // lower case does not count
      {"DEADBEE-F0000000", 8, "F0000000"},
      {"", 8, ""},
      {"GHIJKLMN", 8, ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(DeviceAuthenticator::primeiraSequenciaHex(QString::fromUtf8(c.texto), c.tamanho),
              QString::fromUtf8(c.esperado))
        << c.texto;
}

}  // namespace
