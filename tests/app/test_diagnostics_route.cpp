// Address tests of the diagnostics: status texts, the default gateway from routing-table
// fixtures, one-off echoes through a scripted probe and through the real `ping` on loopback.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "fake_probe.h"
#include "platform/default_gateway.h"
#include "platform/linux/ping_echo_probe.h"
#include "routes/diagnostics_route.h"
#include "scoped_env.h"

namespace {

using fake::FakeProbe;

// The heading line as the kernel prints /proc/net/route, tab separated and with the space after
// Gateway; every fixture below is written under it, so lerGatewayPadrao reads the real file's
// shape.
const char* const kCabecalho = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A fixture root whose proc/net/route holds `linhas` under the kernel's heading.
QString raizComRotas(const QTemporaryDir& dir, const QString& linhas) {
  // mkpath builds the nested proc/net folders under the temporary root, so lerGatewayPadrao can be
  // pointed at that root and read <root>/proc/net/route.
  QDir(dir.path()).mkpath(QStringLiteral("proc/net"));
  QFile f(dir.filePath(QStringLiteral("proc/net/route")));
  // EXPECT rather than ASSERT, since a gtest ASSERT can only return from a void function; a failed
  // open shows as a failure, but the helper still returns the root.
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(kCabecalho);
  // The rows are plain ASCII, so their Latin-1 bytes equal the text.
  f.write(linhas.toLatin1());
  return dir.path();
}

}  // namespace

// Pairs status codes with their texts. 0, -2 and -3 are the probe outcomes (answered, lost, not
// started, as the echo tests below show), and the 110xx codes map to fixed texts. Neighbours of
// the mapped codes, such as -1, 1, 11001, 11011 and 11046, check that the gaps fall back to
// Retorno desconhecido.
TEST(DiagnosticsRouteStatus, TabelaDeCodigos) {
  const struct {
    int codigo;
    const char* texto;
  } casos[] = {
      {0, "Sucesso"},
      {-2, "Falha"},
      {-3, "Erro"},
      {-1, "Retorno desconhecido"},
      {-4, "Retorno desconhecido"},
      {1, "Retorno desconhecido"},
      {11001, "Retorno desconhecido"},
      {11002, "Rede do destino não encontrada"},
      {11003, "Destino não encontrado"},
      {11004, "Destino proibido"},
      {11009, "Pacote muito grande"},
      {11010, "Tempo fora do intervalo"},
      {11011, "Retorno desconhecido"},
      {11012, "Rota inválida"},
      {11013, "TTL Expirado"},
      {11014, "Reassimilação TTL excedido"},
      {11016, "Espaço insuficiente"},
      {11017, "Retorno desconhecido"},
      {11018, "Destino inválido"},
      {11019, "Retorno desconhecido"},
      {11039, "Retorno desconhecido"},
      {11040, "Destino não encontrado"},
      {11041, "Tempo excedido"},
      {11042, "Cabeçalho inválido"},
      {11043, "Cabeçario desconhecido"},
      {11044, "Erro no protocolo ICMP"},
      {11045, "Escopo incorreto"},
      {11046, "Retorno desconhecido"},
  };
  for (const auto& c : casos) {
    // Streaming the code into the message names the failing row, since every mismatch in the loop
    // is reported at this one line.
    EXPECT_EQ(DiagnosticsRoute::textoStatus(c.codigo), QString::fromUtf8(c.texto)) << c.codigo;
  }
  // passou compares the whole text without regard to case: SUCESSO passes, but an empty string or
  // a trailing space does not.
  EXPECT_TRUE(DiagnosticsRoute::passou(QStringLiteral("Sucesso")));
  EXPECT_TRUE(DiagnosticsRoute::passou(QStringLiteral("SUCESSO")));
  EXPECT_FALSE(DiagnosticsRoute::passou(QString()));
  EXPECT_FALSE(DiagnosticsRoute::passou(QStringLiteral("Sucesso ")));
}

TEST(DiagnosticsRouteGateway, TabelaDeRotas) {
  const struct {
    const char* nome;
    const char* linhas;
    const char* esperado;
  } casos[] = {
      {"no default route", "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"one", "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "192.0.2.1"},
      {"lowest metric wins, ties to file order",
       "eth0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\tFE0A000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "wlan1\t00000000\t0164A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "10.0.10.254"},
      {"gateway flag off", "eth0\t00000000\t010200C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"route down", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"short and junk lines", "eth0\t00000000\n\ngarbage line with words here ok\n", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A fresh temporary folder per case, so no route file from an earlier row is read.
    QTemporaryDir dir;
    EXPECT_EQ(lerGatewayPadrao(raizComRotas(dir, QString::fromLatin1(c.linhas))), QString::fromLatin1(c.esperado));
  }
  // A root with no proc/net/route at all yields an empty address rather than an error.
  QTemporaryDir vazio;
  EXPECT_EQ(lerGatewayPadrao(vazio.path()), QString());
}

TEST(DiagnosticsRouteGateway, PegaGatewayLeOSistemaOuOAjuste) {
  QTemporaryDir dir;
  const QString raiz = raizComRotas(dir, QStringLiteral("eth0\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"));
  DiagnosticsRoute::Servicos s;
  s.raizSistema = raiz;
  s.probe = std::make_shared<FakeProbe>();
  {
    // An empty override counts as unset, so pegaGateway falls back to the route table under
    // raizSistema.
    fake::ScopedEnv semAjuste{"CLOUDNORVALE_GATEWAY_HOST", ""};
    DiagnosticsRoute rota(s);
    // Construction alone leaves the gateway unset; only pegaGateway fills it.
    EXPECT_FALSE(rota.enderecoGateway);
    aguardar(rota.pegaGateway());
    EXPECT_EQ(rota.enderecoGateway, QStringLiteral("127.0.0.1"));
  }
  {
    // A non-empty override wins over the route table, which would give 127.0.0.1.
    fake::ScopedEnv ajuste{"CLOUDNORVALE_GATEWAY_HOST", "127.0.0.9"};
    DiagnosticsRoute rota(s);
    aguardar(rota.pegaGateway());
    EXPECT_EQ(rota.enderecoGateway, QStringLiteral("127.0.0.9"));
  }
}

// testarEndereco turns one echo into a status code. A missing, empty, blank or non-numeric address
// gives 11018 (Destino inválido). Any other address gives the probe outcome: 0 for answered, -2
// for lost, -3 for not started.
TEST(DiagnosticsRouteEnderecos, CodigosDoTeste) {
  auto probe = std::make_shared<FakeProbe>();
  probe->porEndereco(QStringLiteral("127.0.0.2"), FakeProbe::respondido(7));
  probe->porEndereco(QStringLiteral("127.0.0.3"), FakeProbe::perdido());
  probe->porEndereco(QStringLiteral("127.0.0.4"), FakeProbe::naoIniciado());
  DiagnosticsRoute::Servicos s;
  s.probe = probe;
  DiagnosticsRoute rota(s);
  EXPECT_EQ(aguardar(rota.testarEndereco(std::nullopt)), 11018);
  EXPECT_EQ(aguardar(rota.testarEndereco(QString())), 11018);
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("  "))), 11018);
  // Not a numeric address: nothing is sent (no name lookup, no option to `ping`).
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("-f"))), 11018);
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("localhost"))), 11018);
  // None of the rejected inputs reached the probe, so the address check comes before any echo.
  EXPECT_TRUE(probe->enderecos().isEmpty());
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("127.0.0.2"))), 0);
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("127.0.0.3"))), -2);
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("127.0.0.4"))), -3);
  // An IPv6 literal also counts as numeric; it is not scripted, and the call still comes back 0.
  EXPECT_EQ(aguardar(rota.testarEndereco(QStringLiteral("::1"))), 0);
}

TEST(DiagnosticsRouteEnderecos, ValidaOsTresAoMesmoTempoEmOrdem) {
  // Both variables are set before the route is built, because its constructor reads them into
  // enderecoGoogle and enderecoNorvale, as the checks below show.
  fake::ScopedEnv google{"CLOUDNORVALE_PUBLIC_HOST", "127.0.0.3"};
  fake::ScopedEnv norvale{"CLOUDNORVALE_SERVICE_HOST", "127.0.0.4"};
  auto probe = std::make_shared<FakeProbe>();
  probe->porEndereco(QStringLiteral("127.0.0.2"), FakeProbe::perdido());
  probe->porEndereco(QStringLiteral("127.0.0.3"), FakeProbe::respondido(3));
  probe->porEndereco(QStringLiteral("127.0.0.4"), FakeProbe::naoIniciado());
  // Each echo waits for the other two: only concurrent tests end before the probe's bound.
  probe->esperarTodos(3);
  // As on a one- or two-processor machine: the shared pool holds fewer threads than tests.
  QThreadPool* pool = QThreadPool::globalInstance();
  // Saved so that Restaurar can put the shared pool back when the test body ends, whatever its
  // EXPECT results, leaving later tests their normal thread count.
  const int threadsAntes = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  struct Restaurar {
    QThreadPool* pool;
    int n;
    ~Restaurar() { pool->setMaxThreadCount(n); }
  } restaurar{pool, threadsAntes};
  DiagnosticsRoute::Servicos s;
  s.probe = probe;
  DiagnosticsRoute rota(s);
  EXPECT_EQ(rota.enderecoGoogle, QStringLiteral("127.0.0.3"));
  EXPECT_EQ(rota.enderecoNorvale, QStringLiteral("127.0.0.4"));
  rota.enderecoGateway = QStringLiteral("127.0.0.2");
  aguardar(rota.validaEnderecos());
  // All three echoes were under way at once (what the time of the call would show only on an idle machine).
  EXPECT_EQ(probe->maximoSimultaneos(), 3);
  // Results in the order gateway, Google, Norvale: lost, answered and not started give Falha,
  // Sucesso and Erro.
  EXPECT_EQ(rota.situacaoGateway, QStringLiteral("Falha"));
  EXPECT_EQ(rota.situacaoGoogle, QStringLiteral("Sucesso"));
  EXPECT_EQ(rota.situacaoNorvale, QStringLiteral("Erro"));

  // No gateway found: its test is "Destino inválido" without an echo.
  probe->esperarTodos(0);
  rota.enderecoGateway = QString();
  aguardar(rota.validaEnderecos());
  EXPECT_EQ(rota.situacaoGateway, QStringLiteral("Destino inválido"));
  EXPECT_EQ(rota.situacaoGoogle, QStringLiteral("Sucesso"));
}

TEST(DiagnosticsRouteEnderecos, PingDeVerdadeSoEmLoopback) {
  // The real probe runs the system ping, so the test is skipped where no ping is found on the
  // search path.
  if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) GTEST_SKIP() << "sem o programa ping";
  PingEchoProbe probe;
  // A default std::stop_token has no stop state, so this echo can't be cancelled and runs until it
  // gets an answer or reaches its two-second bound.
  const auto r = probe.echo(QStringLiteral("127.0.0.1"), std::chrono::seconds(2), std::stop_token{});
  EXPECT_EQ(r.tipo, EchoProbe::Resultado::Tipo::Respondido) << r.motivo.toStdString();
  // The reported time must be at least 1 ms, even on loopback, where a real reply can take less.
  EXPECT_GE(r.ms, 1);

  // Given a program path that does not exist, the probe reports a failure to start rather than a
  // lost echo.
  PingEchoProbe semPrograma(QStringLiteral("/nonexistent/ping"));
  EXPECT_EQ(semPrograma.echo(QStringLiteral("127.0.0.1"), std::chrono::seconds(1), std::stop_token{}).tipo,
            EchoProbe::Resultado::Tipo::FalhaAoIniciar);
}
