// The start-up re-validation of the stored accesses and the accesses update, against the fake
// web service on loopback, the fake SNTP server and the session's real keyring, with the error
// dialog's answers scripted.
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "infra/settings.h"
#include "memory_secure_store.h"
#include "platform/linux/keychain_secure_store.h"
#include "routes/cryptography_route.h"
#include "routes/device_authenticator.h"
#include "routes/dialogs_route.h"
#include "routes/validacao_acessos_route.h"
#include "routes/widget_update_route.h"
#include "service_test.h"
#include "routes/navigator.h"
#include "routes/window_manager_route.h"
#include "ui_helpers.h"
#include "views/cloud_norvale.h"
#include "views/dialogs/atualizando_acessos_dialog.h"
#include "views/dialogs/erro_validar_acesso_widget.h"
#include "views/splashscreen/splash_screen_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/tema.h"

namespace {

using Modo = ValidacaoAcessosRoute::Modo;

// Header of the error dialog's list of failed accesses: the tests expect it followed by one bullet
// per failed access, in access order, e.g. kLista + kB when only token tB is rejected.
const QString kLista = QStringLiteral(
    "Foi identificado um erro ao validar os acessos instalados no seu aplicativo cloud. Acesso(s):");
const QString kV = QStringLiteral("Verificando atualizações");
const QString kP = QStringLiteral("Pegando validador");
// The status callback in executar appends " (vermelho)" to texts shown in the error colour, so
// these two constants are the red variants the expected status lists compare against.
const QString kProblema = QStringLiteral("Problema ao baixar atualização (vermelho)");
const QString kErro = QStringLiteral("Erro ao validar acesso (vermelho)");
const QString kTempoValidade = QStringLiteral("Tempo de validade de acessos excedido");
// Builds the progress status for access i of n, e.g. validando(2, 2) gives "Validando acessos
// 2/2".
QString validando(int i, int n) { return QStringLiteral("Validando acessos %1/%2").arg(i).arg(n); }

// The "Conta" passed here is how a test later tells copies apart: "original" for what guardarDados
// stores, "fresca-" plus the token for what the fake service sends back.
QByteArray dadosConexao(const QDateTime& validade, const QString& conta) {
  return dadosConexaoDeTeste(validade, conta);
}

// Fixture shared by the procedure-level tests and the screen tests: a per-test keyring store set
// as the default, a fake SNTP server reached through environment variables, and a scripted handler
// for the validation endpoint.
class ValidacaoAcessos : public fake::ServiceTest {
 protected:
  // A fresh UUID in the keyring service name keeps each test's entries apart. The validator is
  // taken from the real DeviceAuthenticator before the handler is installed, because guardarDados
  // encrypts the stored data with it.
  void SetUp() override {
    store = std::make_shared<KeychainSecureStore>(
        QStringLiteral("cloudnorvale-test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    SecureStore::definirPadrao(store);
    usarNtp(FakeSntpServer::Modo::Responder);
    validador = aguardar(DeviceAuthenticator(*store).getValidation());
    // Only the validation path is answered here; every other request gets std::nullopt from this
    // handler.
    servico.respondWith([this](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
      if (r.path != "/api/Servidor/VerificarConexaoCloud") return std::nullopt;
      const QJsonObject pedido = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
      const QString token = pedido.value("Token").toString();
      const QString validadorPedido = pedido.value("Validador").toString();
      fake::ScriptedAnswer a;
      // The tests change roteiro and rejeitados under the same mutex, so reads of both happen
      // while holding it.
      std::lock_guard trava(mutex);
      // A scripted answer for this token, when there is one left, comes first.
      auto roteiroDoToken = roteiro.find(token.toStdString());
      // Example: after roteirizar("tA", {Recusa, Aceita}), the first tA request is refused and the
      // second accepted; a third finds the queue empty and falls through to the rejeitados set and
      // then to the fresh copy.
      if (roteiroDoToken != roteiro.end() && !roteiroDoToken->second.empty()) {
        const Resposta r = roteiroDoToken->second.front();
        roteiroDoToken->second.pop_front();
        a.body = corpo(r, token, validadorPedido);
        return a;
      }
      if (rejeitados.count(token.toStdString())) {
        a.body = R"({"sucesso":false,"mensagem":"Acesso negado","objeto":null})";
      } else {
        // The service's fresh copy, marked with the token it answers.
        const QString cifra = cifrarConexao(
            dadosConexao(QDateTime::currentDateTime(), QStringLiteral("fresca-") + token), validadorPedido);
        a.body = QJsonDocument(QJsonObject{{"sucesso", true}, {"mensagem", "ok"}, {"objeto", cifra}})
                     .toJson(QJsonDocument::Compact)
                     .toStdString();
      }
      return a;
    });
  }

  // Removes each key the tests can write, then clears the default so a later test never reaches
  // this test's store.
  void TearDown() override {
    for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken, SecureStore::kBlackList,
                              SecureStore::kPassword, SecureStore::kLockedVersion}) {
      const QString k = QString::fromUtf8(chave);
      aguardar(store->remove(k));
    }
    SecureStore::definirPadrao(nullptr);
  }

  // Resetting the old ScopedEnv first lets it restore the variable before the new port is set; the
  // port is only known once the new server exists, hence the order.
  void usarNtp(FakeSntpServer::Modo modo) {
    ntpPorta.reset();
    ntp = std::make_unique<FakeSntpServer>(modo);
    ntpPorta.emplace("CLOUDNORVALE_NTP_PORT", std::to_string(ntp->porta()));
  }
  // Points the API at port 1 on loopback; the cases with fora set expect the "Problema ao baixar
  // atualização" status after this.
  void servicoFora() { urlFora.emplace("CLOUDNORVALE_API_URL", "http://127.0.0.1:1/api"); }

  // Both helpers block on the keyring call through aguardar, so each test step finishes before the
  // next starts.
  void gravar(const QString& chave, const std::optional<QString>& valor) { aguardar(store->write(chave, valor)); }
  std::optional<QString> ler(const char* chave) { return aguardar(store->read(QString::fromUtf8(chave))); }
  // Stores the two accesses dated `horas` before now, encrypted for this device.
  QString guardarDados(int horas) {
    const QString cifra =
        cifrarConexao(dadosConexao(QDateTime::currentDateTime().addSecs(-horas * 3600), "original"), validador);
    gravar(QString::fromUtf8(SecureStore::kJsonEncrypt), cifra);
    return cifra;
  }
  // The "Conta" of the stored data's first access: which copy the store holds.
  QString contaArmazenada() {
    CryptographyRoute cripto(*store);
    const ConexaoCloudUpdate dados = aguardar(cripto.getConexaoCloud());
    return dados.acessos && !dados.acessos->isEmpty() ? dados.acessos->first().conta.value_or(QString()) : QString();
  }

  // Everything one run of the procedure reported through its interface, checked afterwards by the
  // tests.
  struct Execucao {
    QStringList status;
    QStringList dialogos;
    // One entry per dialog, the kJsonEncrypt value at the moment the dialog opened; a read that
    // throws is recorded as std::nullopt.
    QList<std::optional<QString>> armazenadoNoDialogo;
    int inits = 0;
    ValidacaoAcessosRoute::Resultado resultado;
  };

  // Runs the procedure; each error dialog takes the next answer, and "reset" forgets the removed
  // accesses the way the dialog's confirmation does.
  Execucao executar(Modo modo, QList<bool> respostas, SecureStore* outroStore = nullptr) {
    SecureStore& s = outroStore != nullptr ? *outroStore : *store;
    Execucao e;
    WidgetUpdateRoute estado;
    ValidacaoAcessosRoute::Interface i;
    // Records each status and checks that only the two theme colours are ever used.
    i.status = [&e](const QString& t, const QColor& cor) {
      e.status << (cor == Tema::erro() ? t + QStringLiteral(" (vermelho)") : t);
      EXPECT_TRUE(cor == Tema::erro() || cor == Tema::primaria()) << t.toStdString();
    };
    // respostas is captured by reference, so each dialog consumes the next answer and leftovers
    // stay visible to the final check. An empty list returns std::nullopt, the case of a dialog
    // closed without any button pressed.
    i.erroValidar = [&e, &respostas, &s](QString mensagem) -> QCoro::Task<std::optional<bool>> {
      e.dialogos << mensagem;
      const QString chave = QString::fromUtf8(SecureStore::kJsonEncrypt);
      try {
        e.armazenadoNoDialogo << co_await s.read(chave);
      } catch (const std::exception&) {
        e.armazenadoNoDialogo << std::nullopt;
      }
      if (respostas.isEmpty()) co_return std::nullopt;
      const bool r = respostas.takeFirst();
      const QString lista = QString::fromUtf8(SecureStore::kBlackList);
      // Example: with "9|" stored and the answer false, the list key is dropped here, and the
      // procedure then leaves "2|" when only access 2 failed.
      if (!r) co_await s.remove(lista);
      co_return r;
    };
    // Counts start-up completions; the table expects 1 for most cases and 2 when every access was
    // removed, and update runs expect 0.
    i.onInitApp = [&e]() -> QCoro::Task<void> {
      ++e.inits;
      co_return;
    };
    ValidacaoAcessosRoute rota(modo, &estado, i, {}, s);
    // Only the start-up mode returns a Resultado; in update mode e.resultado keeps its default
    // value. Both waits allow 60 seconds.
    if (modo == Modo::Inicio) {
      e.resultado = aguardar(rota.initProcess(), std::chrono::seconds(60));
    } else {
      aguardar(rota.updateProcess(), std::chrono::seconds(60));
    }
    // Answers left over mean the procedure opened fewer dialogs than the case scripted.
    EXPECT_TRUE(respostas.isEmpty()) << "respostas não usadas: " << respostas.size();
    return e;
  }

  // What the service answers one validation of a token.
  enum class Resposta {
    Aceita,         // "sucesso" true with a fresh copy for this device
    Recusa,         // "sucesso" false
    Quebrada,       // no JSON at all: the call fails as if the service had not answered
    ObjetoAlheio,   // "sucesso" true, its "objeto" encrypted for another device
    ObjetoNaoBase64,
    SemAcessos,     // "sucesso" true, its "objeto" opens but lists no "Acessos"
    AcessosVazios,  // "sucesso" true, its "objeto" opens with "Acessos": []
    SoOOutro,       // "sucesso" true, its copy lists only the other access, not the one confirmed
    SoOConfirmado,  // "sucesso" true, its copy lists only the access confirmed
  };
  // Builds the response body for one scripted answer. fresca carries the conta "fresca-" plus the
  // token, so contaArmazenada shows whether that answer's copy was stored.
  static std::string corpo(Resposta r, const QString& token, const QString& validadorPedido) {
    auto sucesso = [](const QString& objeto) {
      return QJsonDocument(QJsonObject{{"sucesso", true}, {"mensagem", "ok"}, {"objeto", objeto}})
          .toJson(QJsonDocument::Compact)
          .toStdString();
    };
    const QByteArray fresca = dadosConexao(QDateTime::currentDateTime(), QStringLiteral("fresca-") + token);
    switch (r) {
      case Resposta::Aceita: return sucesso(cifrarConexao(fresca, validadorPedido));
      case Resposta::Recusa: return R"({"sucesso":false,"mensagem":"Acesso negado","objeto":null})";
      case Resposta::Quebrada: return "<html>erro</html>";
      case Resposta::ObjetoAlheio: return sucesso(cifrarConexao(fresca, QStringLiteral("FFFFFFFFAAAAAAAAAAAAAAAA")));
      // The text has a space, an accented letter and "!", none of which belong to the base64
      // alphabet.
      case Resposta::ObjetoNaoBase64: return sucesso(QStringLiteral("não é base64!"));
      case Resposta::SemAcessos: {
        const QJsonObject semAcessos{{"Validade", QDateTime::currentDateTime().toString(Qt::ISODate)}};
        return sucesso(cifrarConexao(QJsonDocument(semAcessos).toJson(QJsonDocument::Compact), validadorPedido));
      }
      // AcessosVazios appends nothing to the array, so its copy holds "Acessos": [].
      case Resposta::AcessosVazios:
      case Resposta::SoOOutro:
      case Resposta::SoOConfirmado: {
        // The tests' accesses: token tA is access "1", tB access "2".
        const bool ehA = token == QStringLiteral("tA");
        const QString conta = QStringLiteral("fresca-") + token;
        QJsonArray acessos;
        // For tB, SoOConfirmado lists access "2" and SoOOutro lists access "1"; for tA it is the
        // other way round.
        if (r == Resposta::SoOConfirmado) {
          acessos.append(ehA ? acessoDeTeste("1", "ana", "Empresa A", "tA", conta)
                             : acessoDeTeste("2", "bruno", "Empresa B", "tB", conta));
        } else if (r == Resposta::SoOOutro) {
          acessos.append(ehA ? acessoDeTeste("2", "bruno", "Empresa B", "tB", conta)
                             : acessoDeTeste("1", "ana", "Empresa A", "tA", conta));
        }
        const QJsonObject copia{{"Validade", QDateTime::currentDateTime().toString(Qt::ISODate)}, {"Acessos", acessos}};
        return sucesso(cifrarConexao(QJsonDocument(copia).toJson(QJsonDocument::Compact), validadorPedido));
      }
    }
    // Reached only for a value outside the enum's listed cases.
    return {};
  }
  // Replaces any queue already scripted for the token rather than adding to it.
  void roteirizar(const std::string& token, std::deque<Resposta> respostas) {
    std::lock_guard trava(mutex);
    roteiro[token] = std::move(respostas);
  }

  // Each pass over the two stored accesses adds two requests here, which the tests use to count
  // passes.
  std::vector<fake::RecordedRequest> validacoes() { return servico.requestsTo("Servidor/VerificarConexaoCloud"); }

  std::shared_ptr<KeychainSecureStore> store;
  std::unique_ptr<FakeSntpServer> ntp;
  // Held in an optional so usarNtp can restore and replace it when the SNTP server is swapped.
  std::optional<fake::ScopedEnv> ntpPorta;
  fake::ScopedEnv ntpServidor{"CLOUDNORVALE_NTP_SERVER", "127.0.0.1"};
  // A short timeout for the network time query, so the cases with a silent SNTP server end
  // quickly.
  fake::ScopedEnv ntpEspera{"CLOUDNORVALE_NTP_TIMEOUT_MS", "400"};
  std::optional<fake::ScopedEnv> urlFora;
  QString validador;
  // Guards rejeitados and roteiro, which the test body writes and the service handler reads.
  std::mutex mutex;
  std::set<std::string> rejeitados;
  std::map<std::string, std::deque<Resposta>> roteiro;
};

// What kJsonEncrypt should hold after the run: absent, the exact bytes guardarDados wrote, or a
// fresh copy whose conta is fresca-tA or fresca-tB.
enum class Armazenado { Nada, Original, FrescaA, FrescaB };

// Filled positionally in kCasos, so the field order here must match every row of the table.
struct Caso {
  const char* nome;
  std::optional<int> idadeHoras;  // none: nothing stored
  // Access ids each followed by "|", e.g. "1|2|" for both accesses.
  QString removidos;              // the removed list before the start
  std::set<std::string> rejeitados;
  bool fora = false;
  // Replaces the responding SNTP server with a silent one before the run.
  bool semHoraRede = false;
  bool pin = false;
  QList<bool> respostas;
  // expected
  QString rota;
  QStringList status;
  QStringList dialogos;
  Armazenado armazenado;
  std::optional<QString> removidosFinal;
  // 1 by default; the case where the user had removed every access expects 2.
  int inits = 1;
};

// Bullets appended to kLista in access order: "ana" is access 1 (token tA), "bruno" access 2
// (token tB).
const QString kA = QStringLiteral("\n• ana - Empresa A");
const QString kB = QStringLiteral("\n• bruno - Empresa B");

// Example row UmRejeitadoTentarDepoisRedefinir: tB rejected; the answer true runs a second
// identical pass, and the answer false empties the removed list, which ends as "2|" with the tA
// copy stored. SemHoraDeRede: service down and no network time, so the first access already ends
// the pass in the validity dialog, and the answer false leaves no removed list at all.
const Caso kCasos[] = {
    {"NadaArmazenado", std::nullopt, {}, {}, false, false, false, {}, "/acessos", {kV}, {}, Armazenado::Nada,
     std::nullopt},
    {"AmbosConfirmados", 2, {}, {}, false, false, false, {}, "/acessos", {kV, kP, validando(1, 2), validando(2, 2)},
     {}, Armazenado::FrescaB, std::nullopt},
    {"UmRejeitadoTentarDepoisRedefinir", 2, {}, {"tB"}, false, false, false, {true, false}, "/acessos",
     {kV, kP, validando(1, 2), validando(2, 2), kErro, kV, kP, validando(1, 2), validando(2, 2), kErro},
     {kLista + kB, kLista + kB}, Armazenado::FrescaA, "2|"},
    {"UmRejeitadoRedefinirEsqueceRemocoesAnteriores", 2, "9|", {"tB"}, false, false, false, {false}, "/acessos",
     {kV, kP, validando(1, 2), validando(2, 2), kErro}, {kLista + kB}, Armazenado::FrescaA, "2|"},
    {"TodosRejeitadosTentarDepoisRedefinir", 2, {}, {"tA", "tB"}, false, false, false, {true, false}, "/acessos",
     {kV, kP, validando(1, 2), validando(2, 2), kErro, kV, kP, validando(1, 2), validando(2, 2), kErro},
     {kLista + kA + kB, kLista + kA + kB}, Armazenado::Original, "1|2|"},
    {"ServicoForaDados10h", 10, {}, {}, true, false, false, {}, "/acessos",
     {kV, kProblema, kP, validando(1, 2), validando(2, 2)}, {}, Armazenado::Original, std::nullopt},
    {"ServicoForaDados30h", 30, {}, {}, true, false, false, {false}, "/acessos",
     {kV, kProblema, kP, validando(1, 2), validando(2, 2), kErro}, {kLista + kA + kB}, Armazenado::Original, "1|2|"},
    {"SemHoraDeRede", 2, "9|", {}, true, true, false, {false}, "/acessos",
     {kV, kProblema, kP, validando(1, 2), kErro}, {kTempoValidade}, Armazenado::Original, std::nullopt},
    {"TodosRemovidosPeloUsuario", 2, "1|2|", {}, false, false, false, {}, "/acessos", {kV, kP, kV}, {},
     Armazenado::Nada, "1|2|", 2},
    {"PinArmazenado", 2, {}, {}, false, false, true, {}, "/senha/entrar",
     {kV, kP, validando(1, 2), validando(2, 2)}, {}, Armazenado::FrescaB, std::nullopt},
};

// Parameterized over kCasos so every row runs in its own fixture with a fresh keyring.
class CenariosDeInicio : public ValidacaoAcessos, public ::testing::WithParamInterface<Caso> {};

TEST_P(CenariosDeInicio, Inicio) {
  const Caso& c = GetParam();
  std::optional<QString> original;
  // original stays std::nullopt when nothing is stored, which is then what every dialog must have
  // seen.
  if (c.idadeHoras) original = guardarDados(*c.idadeHoras);
  if (!c.removidos.isEmpty()) gravar(QString::fromUtf8(SecureStore::kBlackList), c.removidos);
  if (c.pin) gravar(QString::fromUtf8(SecureStore::kPassword), QStringLiteral("1234"));
  if (c.fora) servicoFora();
  // usarNtp swaps out the responding server started in SetUp and points the port variable at the
  // silent one.
  if (c.semHoraRede) usarNtp(FakeSntpServer::Modo::Silencio);
  {
    // Locked like every other write, since the service handler reads this set.
    std::lock_guard trava(mutex);
    rejeitados = c.rejeitados;
  }

  const Execucao e = executar(Modo::Inicio, c.respostas);

  EXPECT_EQ(e.resultado.rota, c.rota);
  EXPECT_FALSE(e.resultado.novoSplash);
  EXPECT_EQ(e.status, c.status);
  EXPECT_EQ(e.dialogos, c.dialogos);
  EXPECT_EQ(e.inits, c.inits);
  // A dialog opens before anything is written: what failed is never stored.
  for (const auto& antes : e.armazenadoNoDialogo) EXPECT_EQ(antes, original);
  // Original compares the exact ciphertext, while the fresh cases decrypt and compare the conta.
  switch (c.armazenado) {
    case Armazenado::Nada: EXPECT_EQ(ler(SecureStore::kJsonEncrypt), std::nullopt); break;
    case Armazenado::Original: EXPECT_EQ(ler(SecureStore::kJsonEncrypt), original); break;
    case Armazenado::FrescaA: EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tA")); break;
    case Armazenado::FrescaB: EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tB")); break;
  }
  EXPECT_EQ(ler(SecureStore::kBlackList), c.removidosFinal);
}

// Names each instance after the case's nome instead of its index.
INSTANTIATE_TEST_SUITE_P(Tabela, CenariosDeInicio, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

// With "2|" stored only access 1 is validated, so exactly one request is expected and it carries
// token tA.
TEST_F(ValidacaoAcessos, RequestsCarryTheFreshValidatorAndTheAccessesShown) {
  guardarDados(2);
  // A validator kept from an earlier run (another disk, say) is computed afresh at start-up.
  gravar(QString::fromUtf8(SecureStore::kValidationToken), QStringLiteral("0000000000000000STALE000"));
  gravar(QString::fromUtf8(SecureStore::kBlackList), QStringLiteral("2|"));
  executar(Modo::Inicio, {});

  const auto pedidos = validacoes();
  ASSERT_EQ(pedidos.size(), 1u);
  const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(pedidos[0].body)).object();
  EXPECT_EQ(p.value("Token").toString(), QStringLiteral("tA"));
  EXPECT_EQ(p.value("Validador").toString(), validador);
  EXPECT_EQ(p.value("NumeroVersao").toString(), Settings::version());
  EXPECT_EQ(p.value("Homologacao"), QJsonValue(false));
  EXPECT_EQ(p.value("NomeControleVersao").toString(), QStringLiteral("Astrel 3"));
  // The removed access is neither validated nor among the accesses shown.
  EXPECT_EQ(p.value("AcessosAnteriores").toArray(), QJsonArray({"1"}));
  // Start-up writes the recomputed validator over the old one.
  EXPECT_EQ(ler(SecureStore::kValidationToken), validador);
}

// Data encrypted for another validator cannot be opened, so no request is ever made; the answer
// true runs a second pass with the same outcome, and false ends it with the data left untouched.
TEST_F(ValidacaoAcessos, UndecryptableDataAsksAgainUntilReset) {
  const QString alheio = cifrarConexao(dadosConexao(QDateTime::currentDateTime(), "x"),
                                       QStringLiteral("FFFFFFFFAAAAAAAAAAAAAAAA"));
  gravar(QString::fromUtf8(SecureStore::kJsonEncrypt), alheio);
  const Execucao e = executar(Modo::Inicio, {true, false});
  EXPECT_EQ(e.dialogos, QStringList({kTempoValidade, kTempoValidade}));
  EXPECT_EQ(e.status, QStringList({kV, kP, kErro, kV, kP, kErro}));
  EXPECT_EQ(e.resultado.rota, QStringLiteral("/acessos"));
  EXPECT_EQ(ler(SecureStore::kJsonEncrypt), alheio);
  EXPECT_TRUE(validacoes().empty());
}

// The failing store makes the procedure ask for a new splash screen after its generic error
// dialog, answered true here.
TEST_F(ValidacaoAcessos, AnUnexpectedFailureAsksForAFreshStartUpScreen) {
  // A keyring that refuses every call: the stored data reads as none, and the PIN check fails.
  MemorySecureStore quebrado;
  quebrado.falhar = true;
  const Execucao e = executar(Modo::Inicio, {true}, &quebrado);
  EXPECT_TRUE(e.resultado.novoSplash);
  EXPECT_EQ(e.dialogos, QStringList({QStringLiteral("Erro ao validar acesso")}));
}

// In update mode the stored validator is kept and sent: two requests, the second carrying "outro",
// and the fresh copy encrypted for "outro" replaces the data.
TEST_F(ValidacaoAcessos, UpdateKeepsTheStoredValidatorAndShowsNoStatus) {
  // Data encrypted for the validator the store holds: only a run that keeps it can open it.
  const QString outro = QStringLiteral("0123ABCD0123456789ABCDEF");
  gravar(QString::fromUtf8(SecureStore::kValidationToken), outro);
  gravar(QString::fromUtf8(SecureStore::kJsonEncrypt),
         cifrarConexao(dadosConexao(QDateTime::currentDateTime(), "original"), outro));
  const Execucao e = executar(Modo::Atualizacao, {});
  EXPECT_TRUE(e.status.isEmpty());
  EXPECT_EQ(e.inits, 0);
  EXPECT_EQ(ler(SecureStore::kValidationToken), outro);
  const auto pedidos = validacoes();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(pedidos[1].body)).object().value("Validador").toString(),
            outro);
  EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tB"));
}

// The update shows a different text from start-up for the same failure, and one answer is enough:
// no second dialog follows the retry answer.
TEST_F(ValidacaoAcessos, UpdateFailureShowsTheTimeoutTextAndEndsWhateverTheAnswer) {
  const QString alheio = cifrarConexao(dadosConexao(QDateTime::currentDateTime(), "x"),
                                       QStringLiteral("FFFFFFFFAAAAAAAAAAAAAAAA"));
  gravar(QString::fromUtf8(SecureStore::kJsonEncrypt), alheio);
  const Execucao e = executar(Modo::Atualizacao, {true});
  EXPECT_EQ(e.dialogos, QStringList({QStringLiteral("Tempo execução excedido")}));
  EXPECT_EQ(ler(SecureStore::kJsonEncrypt), alheio);
}

// With both ids removed the update clears the stored data without contacting the service and
// without calling onInitApp.
TEST_F(ValidacaoAcessos, UpdateWithEveryAccessRemovedClearsTheStore) {
  guardarDados(2);
  gravar(QString::fromUtf8(SecureStore::kBlackList), QStringLiteral("1|2|"));
  const Execucao e = executar(Modo::Atualizacao, {});
  EXPECT_EQ(e.inits, 0);
  EXPECT_EQ(ler(SecureStore::kJsonEncrypt), std::nullopt);
  EXPECT_TRUE(validacoes().empty());
}

// The scripts give pass one a refusal for tA and no readable answer for tB, pass two an acceptance
// for tA and a refusal for tB; the answer true moves from the first dialog to the second pass.
TEST_F(ValidacaoAcessos, EachPassStartsWithNoFailures) {
  guardarDados(2);
  // First pass: "ana" rejected, then no answer for "bruno" and no network time: the pass ends
  // in the validity dialog. Second pass: "ana" accepted, "bruno" rejected.
  usarNtp(FakeSntpServer::Modo::Silencio);
  roteirizar("tA", {Resposta::Recusa, Resposta::Aceita});
  roteirizar("tB", {Resposta::Quebrada, Resposta::Recusa});
  const Execucao e = executar(Modo::Inicio, {true, false});
  // Only the access that failed in the pass being answered is listed and removed.
  EXPECT_EQ(e.dialogos, QStringList({kTempoValidade, kLista + kB}));
  EXPECT_EQ(ler(SecureStore::kBlackList), QStringLiteral("2|"));
  EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tA"));
  EXPECT_EQ(e.resultado.rota, QStringLiteral("/acessos"));
}

// Iterations share one fixture, so each rewrites the stored data and the removed list, and clears
// the recorded requests at its end so the count of 2 holds per iteration.
TEST_F(ValidacaoAcessos, ADialogWithoutAnAnswerRemovesNothing) {
  struct Caso {
    const char* nome;
    Modo modo;
    std::optional<QString> removidosAntes;
  };
  const Caso casos[] = {
      {"inicio", Modo::Inicio, std::nullopt},
      {"inicio-com-remocoes-anteriores", Modo::Inicio, QStringLiteral("9|")},
      {"atualizacao", Modo::Atualizacao, std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    guardarDados(2);
    gravar(QString::fromUtf8(SecureStore::kBlackList), c.removidosAntes);
    {
      std::lock_guard trava(mutex);
      rejeitados = {"tB"};
    }
    // The dialog closes with no answer (its screen went away).
    const Execucao e = executar(c.modo, {});
    EXPECT_EQ(e.dialogos, QStringList({kLista + kB}));
    EXPECT_EQ(ler(SecureStore::kBlackList), c.removidosAntes);
    // No retry either: one pass over the two accesses, then the procedure ends.
    EXPECT_EQ(validacoes().size(), 2u);
    servico.clearRequests();
  }
}

// Runs each row in both modes. Example "sem-o-recusado": tA is refused and its dialog closes
// unanswered, tB's copy lists only access 2, and that copy still replaces the stored data.
TEST_F(ValidacaoAcessos, FreshDataReplacesTheStoredOnlyWhenItOpensAndListsEveryAccessConfirmed) {
  struct Caso {
    const char* nome;
    Resposta primeira;  // the answer for "ana"
    Resposta ultima;    // the answer for "bruno", the last confirmation
    bool substitui;
  };
  const Caso casos[] = {
      {"abre-e-lista", Resposta::Aceita, Resposta::Aceita, true},
      {"cifrada-para-outro-dispositivo", Resposta::Aceita, Resposta::ObjetoAlheio, false},
      {"nao-base64", Resposta::Aceita, Resposta::ObjetoNaoBase64, false},
      {"sem-acessos", Resposta::Aceita, Resposta::SemAcessos, false},
      {"acessos-vazios", Resposta::Aceita, Resposta::AcessosVazios, false},
      {"sem-o-ultimo-confirmado", Resposta::Aceita, Resposta::SoOOutro, false},
      // "ana" was confirmed in the same pass: a copy without her would drop her.
      {"sem-o-primeiro-confirmado", Resposta::Aceita, Resposta::SoOConfirmado, false},
      // "ana" refused (the dialog closes unanswered): the service's copy may leave her out.
      {"sem-o-recusado", Resposta::Recusa, Resposta::SoOConfirmado, true},
  };
  for (const Modo modo : {Modo::Inicio, Modo::Atualizacao}) {
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::string(c.nome) + (modo == Modo::Inicio ? " (início)" : " (atualização)"));
      // The update keeps the stored validator: encrypt for the one the store holds then.
      validador = aguardar(DeviceAuthenticator(*store).getValidation());
      const QString original = guardarDados(2);
      roteirizar("tA", {c.primeira});
      roteirizar("tB", {c.ultima});
      const Execucao e = executar(modo, {});
      // Only a refused "ana" opens a dialog; the other bad answers come from the last confirmation
      // and open none.
      EXPECT_EQ(e.dialogos.size(), c.primeira == Resposta::Recusa ? 1 : 0);
      if (c.substitui) {
        EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tB"));
      } else {
        EXPECT_EQ(ler(SecureStore::kJsonEncrypt), original);
        EXPECT_EQ(contaArmazenada(), QStringLiteral("original"));
      }
    }
  }
}

// ---- the screens, offscreen, answered by pressing the dialog's buttons ----

class TelasDeValidacao : public ValidacaoAcessos {
 protected:
  // The root view is destroyed and pending events drained before the base TearDown clears the
  // store keys and the default store.
  void TearDown() override {
    raiz.reset();
    teste_ui::drenar();
    ValidacaoAcessos::TearDown();
  }
  // The app's root view with the start-up screen as its first screen.
  void abrir(QWidget* primeira) {
    raiz = std::make_unique<CloudNorvale>(new WidgetUpdateRoute, primeira);
    raiz->resize(650, 650);
    raiz->show();
    nav = raiz->navigator();
  }
  // Returns the first error dialog found under the navigator, or nullptr when there is none.
  ErroValidarAcessoWidget* dialogo() { return nav->findChild<ErroValidarAcessoWidget*>(); }
  // Waits up to 20000 ms for the dialog to exist and be visible, and returns whatever is found
  // then.
  ErroValidarAcessoWidget* esperarDialogo() {
    EXPECT_TRUE(teste_ui::esperarAte([&] { return dialogo() != nullptr && dialogo()->isVisible(); }, 20000));
    return dialogo();
  }
  // Only the labels visible in the dialog are joined with "|", so the text reflects the dialog's
  // current view, list or confirmation.
  QString mensagemDoDialogo() {
    QStringList textos;
    for (auto* l : dialogo()->findChildren<QLabel*>(QStringLiteral("textoErroValidar"))) {
      if (l->isVisibleTo(dialogo())) textos << l->text();
    }
    return textos.join(QLatin1Char('|'));
  }
  // False on an empty stack rather than comparing with a missing last name.
  bool noTopo(const QString& rota) { return !nav->nomes().isEmpty() && nav->nomes().last() == rota; }

  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
};

// The splash must be destroyed once the wizard is on top, leaving one screen, and the window must
// take the working size computed from the primary screen's height.
TEST_F(TelasDeValidacao, WithNothingStoredTheSplashGivesWayToTheWizard) {
  auto* splash = new SplashScreenView;
  QPointer<SplashScreenView> guarda(splash);
  abrir(splash);
  // "/acessos" first; with no access it hands over to the new-access wizard.
  ASSERT_TRUE(teste_ui::esperarAte([&] { return noTopo(QStringLiteral("/novo-acesso")); }, 20000)) << nav->nomes().join(',').toStdString();
  teste_ui::drenar();
  EXPECT_TRUE(guarda.isNull());
  EXPECT_EQ(nav->count(), 1);
  EXPECT_EQ(raiz->size(), WindowManagerRoute::tamanhoTrabalho(QGuiApplication::primaryScreen()->size().height()));
}

// "9|" stored beforehand must be gone after the confirmation, leaving only "2|" for the rejected
// access; the stored copy and the navigator state then hold access 1 alone.
TEST_F(TelasDeValidacao, ResetThroughTheDialogRemovesTheRejectedAccess) {
  guardarDados(2);
  gravar(QString::fromUtf8(SecureStore::kBlackList), QStringLiteral("9|"));
  rejeitados = {"tB"};
  auto* splash = new SplashScreenView;
  abrir(splash);
  ErroValidarAcessoWidget* d = esperarDialogo();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(mensagemDoDialogo(), kLista + kB);
  EXPECT_EQ(splash->acessosComFalha().size(), 1);

  // "Redefinir acessos" asks first; "Cancelar" goes back without an answer.
  d->botaoRedefinir()->click();
  EXPECT_TRUE(d->confirmando());
  EXPECT_EQ(mensagemDoDialogo(), QStringLiteral("Deseja realmente redefinir os acessos do Cloud NORVALE? Isso irá "
                                                "excluir os acessos com erros do seu sistema."));
  d->botaoCancelar()->click();
  EXPECT_FALSE(d->confirmando());
  d->botaoRedefinir()->click();
  d->botaoConfirmar()->click();

  ASSERT_TRUE(teste_ui::esperarAte([&] { return noTopo(QStringLiteral("/acessos")); }, 20000));
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_EQ(ler(SecureStore::kBlackList), QStringLiteral("2|"));
  EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tA"));
  ASSERT_EQ(nav->estado()->acessos().size(), 1);
  EXPECT_EQ(nav->estado()->acessos().first().id, QStringLiteral("1"));
}

// Closing the dialog through DialogsRoute counts as no answer: no removed list is written, there
// is no second pass, and both accesses stay.
TEST_F(TelasDeValidacao, ADialogTakenAwayByTheNavigatorRemovesNothing) {
  guardarDados(2);
  rejeitados = {"tB"};
  abrir(new SplashScreenView);
  QPointer<ErroValidarAcessoWidget> d(esperarDialogo());
  ASSERT_FALSE(d.isNull());
  // The navigator drops the dialog without any of its buttons pressed.
  DialogsRoute::fechar(d);
  ASSERT_TRUE(teste_ui::esperarAte([&] { return noTopo(QStringLiteral("/acessos")); }, 20000))
      << nav->nomes().join(',').toStdString();
  EXPECT_EQ(ler(SecureStore::kBlackList), std::nullopt);
  EXPECT_EQ(validacoes().size(), 2u);
  EXPECT_EQ(nav->estado()->acessos().size(), 2);
}

// Four validation requests mean two passes over two accesses, and the version check is expected
// once per pass. Rejections are cleared before the reset so the confirmation ends on the accesses
// screen.
TEST_F(TelasDeValidacao, TentarNovamenteRunsAnotherPass) {
  guardarDados(2);
  rejeitados = {"tB"};
  abrir(new SplashScreenView);
  QPointer<ErroValidarAcessoWidget> primeiro(esperarDialogo());
  ASSERT_FALSE(primeiro.isNull());
  primeiro->botaoTentarNovamente()->click();
  ASSERT_TRUE(teste_ui::esperarAte([&] { return validacoes().size() == 4; }, 20000));
  teste_ui::drenar();
  ErroValidarAcessoWidget* d = esperarDialogo();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(primeiro.isNull());
  EXPECT_EQ(servico.requestsTo("Servidor/VerificaVersaoCloud").size(), 2u);
  {
    std::lock_guard trava(mutex);
    rejeitados.clear();
  }
  d->botaoRedefinir()->click();
  d->botaoConfirmar()->click();
  ASSERT_TRUE(teste_ui::esperarAte([&] { return noTopo(QStringLiteral("/acessos")); }, 20000));
}

// The failing store is made the default so the screens use it; the fixture's keyring is restored
// at the end so TearDown removes keys from it.
TEST_F(TelasDeValidacao, AnUnexpectedFailureBringsAFreshSplash) {
  auto quebrado = std::make_shared<MemorySecureStore>();
  quebrado->falhar = true;
  SecureStore::definirPadrao(quebrado);
  auto* primeira = new SplashScreenView;
  QPointer<SplashScreenView> guarda(primeira);
  abrir(primeira);
  QPointer<ErroValidarAcessoWidget> d(esperarDialogo());
  ASSERT_FALSE(d.isNull());
  EXPECT_EQ(mensagemDoDialogo(), QStringLiteral("Erro ao validar acesso"));
  d->botaoTentarNovamente()->click();
  ASSERT_TRUE(teste_ui::esperarAte([&] {
    teste_ui::drenar();
    return guarda.isNull() && d.isNull() && nav->findChild<SplashScreenView*>() != nullptr;
  }));
  // The fresh screen runs the checks again and, the store still failing, shows its own dialog; the
  // stack then holds that screen and its dialog, nothing of the first pass.
  EXPECT_NE(esperarDialogo(), nullptr);
  // Two entries: the fresh splash and its dialog.
  EXPECT_EQ(nav->count(), 2);
  EXPECT_NE(nav->findChild<SplashScreenView*>(), nullptr);
  SecureStore::definirPadrao(store);
}

TEST_F(TelasDeValidacao, UpdateFromAnEmptyAccessesScreenOpensTheWizardOverTheDialog) {
  // No first screen: the accesses screen is pushed by hand so the update can start over it while
  // no access is stored.
  abrir(nullptr);
  nav->pushNamed(QStringLiteral("/acessos"));
  // Asked right away, before the accesses screen hands over by itself.
  atualizandoAcessosDialog(nav->topo());
  ASSERT_TRUE(teste_ui::esperarAte([&] { return nav->findChild<AcessoAtualizadosDialog*>() != nullptr; }, 20000));
  teste_ui::drenar();
  QStringList nomes = nav->nomes();
  ASSERT_GE(nomes.size(), 2);
  EXPECT_EQ(nomes[nomes.size() - 2], QStringLiteral("/novo-acesso"));
  EXPECT_NE(nav->findChild<AtualizandoAcessosDialog*>(), nullptr);
  auto* confirmar = nav->findChild<AcessoAtualizadosDialog*>()->findChild<BotaoPadraoWidget*>(QStringLiteral("botaoConfirmar"));
  confirmar->click();
  teste_ui::drenar();
  EXPECT_EQ(nav->findChild<AcessoAtualizadosDialog*>(), nullptr);
  EXPECT_TRUE(noTopo(QStringLiteral("/novo-acesso")));
}

// With data stored and another screen on top, the update dialog closes by itself and the
// confirmation dialog is left, the stack's unnamed entries being compared as empty strings.
TEST_F(TelasDeValidacao, UpdateFromAnotherScreenClosesAndConfirms) {
  guardarDados(2);
  abrir(nullptr);
  nav->pushNamed(QStringLiteral("/suporte"));
  atualizandoAcessosDialog(nav->topo());
  ASSERT_TRUE(teste_ui::esperarAte([&] { return nav->findChild<AcessoAtualizadosDialog*>() != nullptr; }, 20000));
  teste_ui::drenar();
  EXPECT_EQ(nav->findChild<AtualizandoAcessosDialog*>(), nullptr);
  EXPECT_EQ(nav->nomes(), QStringList({QString(), QStringLiteral("/suporte"), QString()}));
  EXPECT_EQ(contaArmazenada(), QStringLiteral("fresca-tB"));
  EXPECT_EQ(nav->estado()->acessos().size(), 2);
}

}  // namespace
