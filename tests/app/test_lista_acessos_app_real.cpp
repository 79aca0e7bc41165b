// The accesses list of the real program on an X server of its own (1366 x 768, as a small laptop
// screen), with twelve accesses kept in the session's real keyring and checked with the fake web
// service: the list opened, scrolled to its end and pointed into by the X server's own pointer
// stays as it is while the link-quality worker notifies every second, and a click there picks
// the access shown under the pointer.
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "platform/credential_store.h"
#include "aguardar.h"
// Last: Xlib's macros would break the Qt headers.
#include "programa_real_x.h"

namespace {

constexpr int kAcessos = 12;

QString endereco(int i) { return QStringLiteral("127.0.0.%1").arg(100 + i); }

QByteArray dadosConexao() {
  QJsonArray acessos;
  for (int i = 1; i <= kAcessos; ++i) {
    acessos.append(QJsonObject{
        {"Id", QString::number(i)},
        {"Selecionado", i == 1},
        {"NomeUsuario", QStringLiteral("usuario%1").arg(i, 2, 10, QLatin1Char('0'))},
        {"Fantasia", QStringLiteral("Cliente %1").arg(i)},
        {"Documento", "11222333000181"},
        {"Conta", QStringLiteral("conta-%1").arg(i)},
        {"Chaves", QJsonObject{{"Token", "token-local"}}},
        {"Credenciais", QJsonObject{{"Endereco", endereco(i)}, {"Dominio", ""}, {"Usuario", "usuario"},
                                    {"Senha", "senha-local"}, {"PortaExterna", 3389}}},
        {"Aplicacoes", QJsonArray{}},
        {"Tecnologia", 0}});
  }
  const QString validade = QDateTime::currentDateTime().addDays(30).toString(Qt::ISODate);
  return QJsonDocument(QJsonObject{{"Validade", validade}, {"Acessos", acessos}}).toJson(QJsonDocument::Compact);
}

using teste_x::esperar;
using teste_x::ServidorX;

class ListaRealDeAcessos : public ::testing::Test {
 public:
  void TearDown() override {
    _app.encerrar();
    esquecerDadosDeConexao();
    for (int i = 1; i <= kAcessos; ++i) aguardar(CredentialStore::padrao().remove(QStringLiteral("TERMSRV/") + endereco(i)));
  }

  teste_x::ProgramaReal _app;
};

TEST_F(ListaRealDeAcessos, ListaAbertaRoladaFicaComoOUsuarioDeixouEnquantoOPingNotifica) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under scripts/with-session.sh";
  ServidorX x;
  ASSERT_TRUE(x.pronto()) << "Xvfb did not start";

  guardarDadosDeConexao(dadosConexao());
  for (int i = 1; i <= kAcessos; ++i) aguardar(CredentialStore::padrao().remove(QStringLiteral("TERMSRV/") + endereco(i)));
  // Whatever ends the test, the program goes before the X server and the fakes.
  struct AoSair {
    ListaRealDeAcessos* t;
    ~AoSair() { t->_app.encerrar(); }
  };
  fake::FakeWebService servico;
  const std::string claro = dadosConexao().toStdString();
  servico.respondWith([claro](const fake::RecordedRequest& r) { return teste_x::confirmarConexao(r, claro); });
  FakeSntpServer sntp;
  AoSair aoSair{this};
  ASSERT_TRUE(_app.iniciar(x, servico.baseUrl(), sntp.porta()));

  // The working window of a 768-pixel screen, once the start-up checks have passed.
  const QSize tamanho(1000, 768 - 50);
  std::optional<QPoint> origem;
  ASSERT_TRUE(esperar([&] { return (origem = x.janela(tamanho)).has_value(); }, 60000))
      << "the accesses screen did not come up";
  const QPoint o = *origem;
  // The closed drop-down: a white field across the top of the screen's content.
  const QPoint campo = o + QPoint(420, 99);
  ASSERT_TRUE(esperar([&] { return x.cor(campo) == Qt::white; }, 20000)) << "no access field";
  ASSERT_GE(servico.requestsTo("Servidor/VerificarConexaoCloud").size(), 1u);

  x.mover(campo);
  x.botao(1);
  // The open list: white from under the field; its rows start below the search box.
  const QRect lista(o + QPoint(290, 190), QSize(500, 250));
  ASSERT_TRUE(esperar([&] { return x.cor(lista.center()) == Qt::white && x.cor(lista.bottomLeft()) == Qt::white; }, 10000))
      << "the list did not open";

  // Scrolled to its end with the wheel, the pointer on its last row.
  const QPoint ultimaLinha(lista.center().x(), lista.bottom() - 6);
  x.mover(ultimaLinha);
  const QImage topo = x.captura(lista);
  for (int i = 0; i < 2 * kAcessos; ++i) x.botao(5);
  QImage antes;
  ASSERT_TRUE(esperar(
      [&] {
        const QImage agora = x.captura(lista);
        const bool parado = agora == antes;
        antes = agora;
        return parado;
      },
      10000));
  const QImage rolada = x.captura(lista);
  // For review: the whole screen at this point, when a folder is named.
  if (const QString pasta = qEnvironmentVariable("CN_CAPTURAS"); !pasta.isEmpty())
    x.captura(QRect(0, 0, 1366, 768)).save(pasta + QStringLiteral("/lista-acessos-rolada.png"));
  ASSERT_FALSE(rolada == topo) << "the wheel did not scroll the list";

  // The worker notifies about once a second: five seconds of notices leave the list untouched, seen
  // in at least ten captures however long a busy machine makes each (within a minute).
  QElapsedTimer t;
  t.start();
  int capturas = 0;
  while ((t.elapsed() < 5000 || capturas <= 10) && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(200);
    ++capturas;
    ASSERT_TRUE(x.captura(lista) == rolada) << "the open list changed after " << t.elapsed() << " ms";
  }
  EXPECT_GT(capturas, 10);
  ASSERT_TRUE(_app.rodando());

  // A click where the pointer is picks the last access: its server credential is written.
  x.botao(1);
  const QString alvo = QStringLiteral("TERMSRV/") + endereco(kAcessos);
  EXPECT_TRUE(esperar([&] { return aguardar(CredentialStore::padrao().read(alvo)).has_value(); }, 10000))
      << "the pick did not reach the last access";
  for (int i = 1; i < kAcessos; ++i) {
    EXPECT_FALSE(aguardar(CredentialStore::padrao().read(QStringLiteral("TERMSRV/") + endereco(i))).has_value()) << i;
  }
}

}  // namespace
