// The real program's start-up validation with two accesses in the session's real keyring and no
// network time: the first pass ends in the time-limit dialog ("ana" refused, "bruno" unanswered);
// after "Tentar novamente" the second pass lists only the access that failed in it ("bruno"), and
// "Redefinir acessos" removes only that one. The dialog is answered as a user would, through the
// accessibility bus and the X server's pointer. Run it under scripts/with-session.sh.
#include <QDateTime>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "programa_real.h"
#include "roteiro_validacao.h"
#include "routes/cryptography_route.h"

// Last: it brings Xlib.
#include "atspi_programa.h"

namespace {

const QString kLista = QStringLiteral(
    "Foi identificado um erro ao validar os acessos instalados no seu aplicativo cloud. Acesso(s):");

class ValidacaoAppReal : public TesteDoProgramaReal<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TesteDoProgramaReal::SetUp());
    _servico.respondWith([this](const fake::RecordedRequest& r) { return _validacoes.responder(r); });
  }

  KeychainSecureStore _store;
  RoteiroDeValidacao _validacoes{{{QStringLiteral("tA"), {Resposta::Recusa, Resposta::Aceita}},
                                  {QStringLiteral("tB"), {Resposta::Quebrada, Resposta::Recusa}}}};
  fake::FakeWebService _servico;
  // The first pass finds no network time.
  FakeSntpServer _ntp{FakeSntpServer::Modo::Silencio};
};

TEST_F(ValidacaoAppReal, OSegundoDialogoListaSoOQueFalhouNelaERedefinirRemoveSoEsse) {
  guardarDadosDeConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(), "original"));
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
