// The real program with the session's keyring locked, or ended, under it: at start and on
// "ATUALIZAR ACESSOS" it says so within one bounded wait, with what to do, shows no success and
// no download problem, offers no reset, and what the keyring holds stays as it was. The keyring is
// locked and unlocked through its own bus interfaces, as a desktop's lock and unlock do. Run it
// under scripts/with-session.sh.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "fake_web_service.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "programa_real.h"
#include "roteiro_validacao.h"
#include "routes/validacao_acessos_route.h"

// Last: it brings Xlib.
#include "atspi_programa.h"

// A secret as the Secret Service carries it: session, parameters, value, content type.
struct SegredoDbus {
  QDBusObjectPath sessao;
  QByteArray parametros;
  QByteArray valor;
  QString tipo;
};
Q_DECLARE_METATYPE(SegredoDbus)

QDBusArgument& operator<<(QDBusArgument& a, const SegredoDbus& s) {
  a.beginStructure();
  a << s.sessao << s.parametros << s.valor << s.tipo;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SegredoDbus& s) {
  a.beginStructure();
  a >> s.sessao >> s.parametros >> s.valor >> s.tipo;
  a.endStructure();
  return a;
}

namespace {

const QString kServico = QStringLiteral("org.freedesktop.secrets");
const QString kColecao = QStringLiteral("/org/freedesktop/secrets/collection/login");
// The password with-session.sh gave the session's keyring.
const QByteArray kSenhaDoChaveiro = "session-password";

QDBusMessage chamar(const QString& caminho, const QString& interface, const QString& metodo, const QVariantList& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(kServico, caminho, interface, metodo);
  m.setArguments(args);
  return QDBusConnection::sessionBus().call(m, QDBus::Block, 20000);
}

bool bloqueado() {
  const QDBusMessage r = chamar(kColecao, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
  return r.type() == QDBusMessage::ReplyMessage &&
         qvariant_cast<QDBusVariant>(r.arguments().value(0)).variant().toBool();
}

// Locks the keyring as the desktop's "lock" does.
void trancar() {
  const QDBusMessage r = chamar(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                QStringLiteral("Lock"),
                                {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kColecao)})});
  ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  ASSERT_TRUE(bloqueado());
}

pid_t pidDoChaveiro() {
  const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kServico);
  EXPECT_TRUE(pid.isValid()) << pid.error().message().toStdString();
  return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

pid_t parado = 0;

// Stops the keyring's daemon: it takes requests and answers none.
void parar() {
  parado = pidDoChaveiro();
  ASSERT_NE(parado, 0);
  ASSERT_EQ(::kill(parado, SIGSTOP), 0);
}

void continuar() {
  ASSERT_EQ(::kill(parado, SIGCONT), 0);
  parado = 0;
}

// Ends the keyring's daemon; the bus starts a new one on the next request, whose keyring is locked
// (it was never given the password).
void encerrar() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  const pid_t pid = pidDoChaveiro();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  QElapsedTimer t;
  t.start();
  while (bus->isServiceRegistered(kServico).value() && t.elapsed() < 20000) QThread::msleep(100);
  ASSERT_FALSE(bus->isServiceRegistered(kServico).value()) << "the keyring did not end";
}

// Unlocks it with its password, as the desktop's unlock prompt does.
void destrancar() {
  const QDBusMessage s = chamar(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                QStringLiteral("OpenSession"),
                                {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  ASSERT_EQ(s.type(), QDBusMessage::ReplyMessage) << s.errorMessage().toStdString();
  SegredoDbus senha{qvariant_cast<QDBusObjectPath>(s.arguments().value(1)), {}, kSenhaDoChaveiro,
                    QStringLiteral("text/plain")};
  const QDBusMessage r = chamar(QStringLiteral("/org/freedesktop/secrets"),
                                QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                QStringLiteral("UnlockWithMasterPassword"),
                                {QVariant::fromValue(QDBusObjectPath(kColecao)), QVariant::fromValue(senha)});
  ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  ASSERT_FALSE(bloqueado());
}

QString texto(const char* t) { return QString::fromUtf8(t); }

bool ehAvisoDoChaveiro(const QString& nome) {
  return nome == texto(ValidacaoAcessosRoute::kChaveiroBloqueado) ||
         nome == texto(ValidacaoAcessosRoute::kChaveiroSemResposta) ||
         nome == texto(ValidacaoAcessosRoute::kChaveiroRecusou);
}

// Longer than the program's whole bound for the keyring in a step, far shorter than one wait of a
// minute for each of its requests, or than one of its bound for each.
constexpr int kEsperaDoAviso = 12000;

class ChaveiroAppReal : public TesteDoProgramaReal<> {
 protected:
  void SetUp() override {
    qDBusRegisterMetaType<SegredoDbus>();
    ASSERT_NO_FATAL_FAILURE(TesteDoProgramaReal::SetUp());
    _servico.respondWith([this](const fake::RecordedRequest& r) { return _validacoes.responder(r); });
    guardarDadosDeConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(), "original"));
  }
  void TearDown() override {
    _app.encerrar();
    if (parado != 0) continuar();
    // What the test left locked is opened again, so that the data can be removed.
    if (bloqueado()) destrancar();
    TesteDoProgramaReal::TearDown();
  }

  std::string mostrados() {
    QStringList nomes;
    for (const auto& v : _tela.todos([](const ProgramaAtspi::Visto& v) { return !v.nome.isEmpty(); })) nomes << v.nome;
    return nomes.join(QStringLiteral(" | ")).toStdString();
  }
  std::optional<QString> lido(const char* chave) { return aguardar(_store.read(QString::fromUtf8(chave))); }

  KeychainSecureStore _store;
  RoteiroDeValidacao _validacoes;
  fake::FakeWebService _servico;
  ProgramaAtspi _tela;
};

struct Falha {
  const char* nome;
  void (*provocar)();
  const char* aviso;  // the notice's text
  void (*desfazer)();
};

class ChaveiroNaAtualizacao : public ChaveiroAppReal, public ::testing::WithParamInterface<Falha> {};

TEST_P(ChaveiroNaAtualizacao, OAvisoVemNumaEsperaSemSucessoNemPerda) {
  ASSERT_TRUE(_app.iniciar(_servico.baseUrl()));
  ASSERT_TRUE(_tela.pronto()) << "no accessibility bus or X display";
  auto atualizar = _tela.esperarNome(QStringLiteral("ATUALIZAR ACESSOS"), 90000);
  ASSERT_TRUE(atualizar.has_value()) << "the accesses screen did not open; on screen: " << mostrados();
  // What the start left stored: the service's fresh copy.
  const std::optional<QString> guardado = lido(SecureStore::kJsonEncrypt);
  ASSERT_TRUE(guardado.has_value());
  const std::optional<QString> removidos = lido(SecureStore::kBlackList);

  ASSERT_NO_FATAL_FAILURE(GetParam().provocar());
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(_tela.clicar(atualizar->no));
  const auto aviso = _tela.esperar([](const ProgramaAtspi::Visto& v) { return ehAvisoDoChaveiro(v.nome); },
                                   kEsperaDoAviso);
  ASSERT_TRUE(aviso.has_value()) << "no word of the keyring; on screen: " << mostrados();
  std::printf("keyring notice after %lld ms: %s\n", static_cast<long long>(t.elapsed()),
              aviso->nome.toStdString().c_str());
  EXPECT_EQ(aviso->nome.toStdString(), GetParam().aviso);
  EXPECT_TRUE(_tela.esperarNome(texto(ValidacaoAcessosRoute::kTituloChaveiro), 1000).has_value());
  EXPECT_FALSE(_tela.esperarNome(QStringLiteral("Redefinir acessos"), 500).has_value());
  auto ok = _tela.esperarNome(QStringLiteral("OK"), 5000);
  ASSERT_TRUE(ok && _tela.clicar(ok->no));
  // No success follows, and the accesses screen stays as it was.
  EXPECT_FALSE(_tela.esperarNome(QStringLiteral("Acessos atualizados"), 4000).has_value()) << mostrados();
  EXPECT_FALSE(_tela.esperarNome(QStringLiteral("Tempo execução excedido"), 500).has_value()) << mostrados();
  EXPECT_TRUE(_tela.esperarNome(QStringLiteral("ATUALIZAR ACESSOS"), 5000).has_value()) << mostrados();

  ASSERT_NO_FATAL_FAILURE(GetParam().desfazer());
  EXPECT_EQ(lido(SecureStore::kJsonEncrypt), guardado);
  EXPECT_EQ(lido(SecureStore::kBlackList), removidos);

  // With the keyring back (a new one, after the first ended) the update runs as it should.
  atualizar = _tela.esperarNome(QStringLiteral("ATUALIZAR ACESSOS"), 5000);
  ASSERT_TRUE(atualizar && _tela.clicar(atualizar->no));
  EXPECT_TRUE(_tela.esperarNome(QStringLiteral("Acessos atualizados"), 60000).has_value()) << mostrados();
}

INSTANTIATE_TEST_SUITE_P(Falhas, ChaveiroNaAtualizacao,
                         ::testing::Values(Falha{"Trancado", &trancar, ValidacaoAcessosRoute::kChaveiroBloqueado, &destrancar},
                                           Falha{"Encerrado", &encerrar, ValidacaoAcessosRoute::kChaveiroBloqueado, &destrancar},
                                           Falha{"Parado", &parar, ValidacaoAcessosRoute::kChaveiroSemResposta, &continuar}),
                         [](const ::testing::TestParamInfo<Falha>& i) { return std::string(i.param.nome); });

TEST_F(ChaveiroAppReal, NoInicioOAvisoVemSemPedidoDeVersaoETentarNovamenteSegueDepoisDeDestrancar) {
  const std::optional<QString> guardado = lido(SecureStore::kJsonEncrypt);
  ASSERT_NO_FATAL_FAILURE(trancar());
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(_app.iniciar(_servico.baseUrl()));
  ASSERT_TRUE(_tela.pronto()) << "no accessibility bus or X display";
  const auto aviso = _tela.esperarNome(texto(ValidacaoAcessosRoute::kChaveiroBloqueado), kEsperaDoAviso);
  ASSERT_TRUE(aviso.has_value()) << "no word of the locked keyring; on screen: " << mostrados();
  std::printf("keyring notice %lld ms after the start\n", static_cast<long long>(t.elapsed()));
  EXPECT_FALSE(_tela.esperarNome(QStringLiteral("Problema ao baixar atualização"), 500).has_value()) << mostrados();
  EXPECT_FALSE(_tela.esperarNome(QStringLiteral("Redefinir acessos"), 500).has_value()) << mostrados();
  // Without the validator neither the version nor an access can be asked about.
  EXPECT_TRUE(_servico.requestsTo("Servidor/VerificaVersaoCloud").empty());
  EXPECT_TRUE(_servico.requestsTo("Servidor/VerificarConexaoCloud").empty());

  ASSERT_NO_FATAL_FAILURE(destrancar());
  auto tentar = _tela.esperarNome(QStringLiteral("Tentar novamente"), 5000);
  ASSERT_TRUE(tentar && _tela.clicar(tentar->no));
  EXPECT_TRUE(_tela.esperarNome(QStringLiteral("ATUALIZAR ACESSOS"), 90000).has_value())
      << "the accesses screen did not open; on screen: " << mostrados();
  EXPECT_FALSE(_servico.requestsTo("Servidor/VerificarConexaoCloud").empty());
  // The start read the data kept before the lock, and renewed it.
  EXPECT_TRUE(lido(SecureStore::kJsonEncrypt).has_value());
  EXPECT_NE(lido(SecureStore::kJsonEncrypt), guardado);
}

}  // namespace
