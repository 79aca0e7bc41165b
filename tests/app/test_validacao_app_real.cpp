// The real program's start-up validation with two accesses in the session's real keyring and no
// network time: the first pass ends in the time-limit dialog ("ana" refused, "bruno" unanswered);
// after "Tentar novamente" the second pass lists only the access that failed in it ("bruno"), and
// "Redefinir acessos" removes only that one. The dialog is answered as a user would, through the
// accessibility bus and the X server's pointer. Run it under scripts/with-session.sh.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "memory_secure_store.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "programa_real.h"
#include "routes/cryptography_route.h"
#include "routes/device_authenticator.h"

// Last: it brings Xlib.
#include "atspi_programa.h"

namespace {

const QString kLista = QStringLiteral(
    "Foi identificado um erro ao validar os acessos instalados no seu aplicativo cloud. Acesso(s):");

// How the service answers one validation of a token; once a token's list is used up, it accepts.
enum class Resposta { Aceita, Recusa, Quebrada };

class ValidacaoAppReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/with-session.sh";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under scripts/with-session.sh";
    _servico.respondWith([this](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
      if (r.path != "/api/Servidor/VerificarConexaoCloud") return std::nullopt;
      const QJsonObject pedido = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
      const QString token = pedido.value("Token").toString();
      Resposta resposta = Resposta::Aceita;
      {
        std::lock_guard trava(_mutex);
        auto& fila = _roteiro[token];
        if (!fila.empty()) {
          resposta = fila.front();
          fila.pop_front();
        }
      }
      fake::ScriptedAnswer a;
      switch (resposta) {
        case Resposta::Aceita:
          a.body = QJsonDocument(QJsonObject{{"sucesso", true},
                                             {"objeto", cifrarConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(),
                                                                                          QStringLiteral("fresca-") + token),
                                                                      pedido.value("Validador").toString())}})
                       .toJson(QJsonDocument::Compact)
                       .toStdString();
          break;
        case Resposta::Recusa: a.body = R"({"sucesso":false,"mensagem":"Acesso negado"})"; break;
        case Resposta::Quebrada: a.body = "<html>erro</html>"; break;
      }
      return a;
    });
  }
  void TearDown() override {
    _app.encerrar();
    for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken, SecureStore::kBlackList})
      aguardar(_store.remove(QString::fromUtf8(chave)));
  }

  KeychainSecureStore _store;
  std::mutex _mutex;
  std::map<QString, std::deque<Resposta>> _roteiro{{QStringLiteral("tA"), {Resposta::Recusa, Resposta::Aceita}},
                                                   {QStringLiteral("tB"), {Resposta::Quebrada, Resposta::Recusa}}};
  fake::FakeWebService _servico;
  // The first pass finds no network time.
  FakeSntpServer _ntp{FakeSntpServer::Modo::Silencio};
  ProgramaReal _app;
};

TEST_F(ValidacaoAppReal, OSegundoDialogoListaSoOQueFalhouNelaERedefinirRemoveSoEsse) {
  MemorySecureStore vazio;
  const QString validador = aguardar(DeviceAuthenticator(vazio).getValidation());
  aguardar(_store.write(QString::fromUtf8(SecureStore::kJsonEncrypt),
                        cifrarConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(), "original"), validador)));
  QProcessEnvironment env;
  env.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(_ntp.porta()));
  env.insert(QStringLiteral("CLOUDNORVALE_NTP_TIMEOUT_MS"), QStringLiteral("400"));
  ASSERT_TRUE(_app.iniciar(_servico.baseUrl(), env));

  ProgramaAtspi tela;
  ASSERT_TRUE(tela.pronto()) << "no accessibility bus or X display";
  const auto mostrados = [&] {
    QStringList nomes;
    for (const auto& v : tela.todos([](const ProgramaAtspi::Visto& v) { return !v.nome.isEmpty(); })) nomes << v.nome;
    return nomes.join(QStringLiteral(" | ")).toStdString();
  };

  ASSERT_TRUE(tela.esperarNome(QStringLiteral("Tempo de validade de acessos excedido"), 90000).has_value())
      << "no time-limit dialog; on screen: " << mostrados();
  auto tentar = tela.esperarNome(QStringLiteral("Tentar novamente"), 5000);
  ASSERT_TRUE(tentar && tela.clicar(tentar->no));

  const auto lista = tela.esperar([](const ProgramaAtspi::Visto& v) { return v.nome.startsWith(kLista); }, 60000);
  ASSERT_TRUE(lista.has_value()) << "no accesses dialog; on screen: " << mostrados();
  EXPECT_EQ(lista->nome.toStdString(), (kLista + QStringLiteral("\n• bruno - Empresa B")).toStdString());

  auto redefinir = tela.esperarNome(QStringLiteral("Redefinir acessos"), 5000);
  ASSERT_TRUE(redefinir && tela.clicar(redefinir->no));
  auto confirmar = tela.esperarNome(QStringLiteral("Confirmar"), 5000);
  ASSERT_TRUE(confirmar && tela.clicar(confirmar->no));

  // Only the access that failed in that pass is removed; the one confirmed stays, in the
  // service's fresh copy.
  ASSERT_TRUE(tela.esperarNome(QStringLiteral("ATUALIZAR ACESSOS"), 30000).has_value())
      << "the accesses screen did not open; on screen: " << mostrados();
  EXPECT_EQ(aguardar(_store.read(QString::fromUtf8(SecureStore::kBlackList))).value_or(QString()).toStdString(), "2|");
  CryptographyRoute cripto(_store);
  const ConexaoCloudUpdate dados = aguardar(cripto.getConexaoCloud());
  ASSERT_TRUE(dados.acessos.has_value());
  ASSERT_FALSE(dados.acessos->isEmpty());
  EXPECT_EQ(dados.acessos->first().conta.value_or(QString()).toStdString(), "fresca-tA");
}

}  // namespace
