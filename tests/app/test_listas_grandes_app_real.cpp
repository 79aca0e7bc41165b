// Long lists inside the bounds of an answer, through the real program on an X server of its own:
// one access with 20,000 applications, one with 68,000 (connection data of 5.9 MB, in an answer
// just under the byte bound), and a remote-support list of 120,000 analysts. The start reaches the
// accesses screen, the support list opens, and no window-manager ping waits for more than a fifth
// of a second of the interface thread's own work all along, from the start-up screen on (a frozen
// interface answers late or never; a busy machine makes every answer late, not the program's work).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "dados_programa_real.h"
#include "memoria_processo.h"
#include "sonda_janela.h"
// Last: Xlib's macros would break the Qt headers.
#include "programa_real_x.h"

using teste_x::esperar;
using teste_x::ServidorX;

namespace {

constexpr int kLimiteMs = 200;
// Inside the window: the sidebar's "Suporte" and the support screen's drop-down of analysts.
const QPoint kItemSuporte(94, 160);
const QPoint kCampoSuporte(420, 200);
// The working window of a 768-pixel screen.
const QSize kJanela(1000, 768 - 50);

// The ping answers of the program's windows while `ate` does not hold (at most `ms`): their waits
// (a window that never answers within the limit counts as the limit and a bit) and the interface
// thread's work during each.
struct Respostas {
  std::vector<qint64> ms;
  std::vector<qint64> trabalho;
  static qint64 maior(const std::vector<qint64>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  qint64 pior() const { return maior(ms); }
  qint64 piorTrabalho() const { return maior(trabalho); }
};

// Pings whichever window the program shows (the start-up screen, then the working window).
bool sondarAte(SondaJanela& sonda, qint64 pid, Respostas& r, const std::function<bool()>& ate, int ms) {
  QElapsedTimer t;
  t.start();
  while (!ate()) {
    if (t.elapsed() > ms) return false;
    if (const xcb_window_t j = sonda.janelaDe(static_cast<pid_t>(pid))) {
      const SondaJanela::Resposta p = sonda.pingarMedindo(j, static_cast<pid_t>(pid), std::chrono::milliseconds(3000));
      r.ms.push_back(p.espera ? p.espera->count() : 3001);
      r.trabalho.push_back(p.trabalho.count());
    }
    QThread::msleep(100);
  }
  return true;
}

// Members end in reverse order: the program before the fakes and its X server.
class ListasGrandesReais : public ::testing::Test {
 protected:
  void TearDown() override {
    app.encerrar();
    esquecerDadosDeConexao();
  }

  // Starts the program on `dados`, the service answering `outras` (then the start-up check);
  // waits for the accesses screen's white access field.
  void iniciar(const QByteArray& dados, std::function<std::optional<fake::ScriptedAnswer>(const fake::RecordedRequest&)> outras,
               Respostas& r) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under scripts/with-session.sh";
    ASSERT_TRUE(x.pronto()) << "Xvfb did not start";
    ASSERT_TRUE(sonda.conectada());
    guardarDadosDeConexao(dados);
    servico.respondWith([claro = dados.toStdString(), outras](const fake::RecordedRequest& q) {
      if (outras)
        if (auto a = outras(q)) return a;
      return teste_x::confirmarConexao(q, claro);
    });
    ASSERT_TRUE(app.iniciar(x, servico.baseUrl(), sntp.porta()));
    ASSERT_TRUE(sondarAte(sonda, app.pid(), r, [&] { return x.janela(kJanela).has_value(); }, 90000))
        << "no main window";
    origem = *x.janela(kJanela);
    ASSERT_TRUE(sondarAte(sonda, app.pid(), r, [&] { return x.cor(origem + QPoint(420, 99)) == Qt::white; }, 60000))
        << "the start stayed on the access validation";
    ASSERT_GE(servico.requestsTo("Servidor/VerificarConexaoCloud").size(), 1u);
  }

  // No ping waited for more than kLimiteMs of the interface thread's work (in a sanitizer's build,
  // whose every step of that thread is the sanitizer's too, the figures are only recorded).
  void conferir(const Respostas& r) {
    RecordProperty("pior_ping_ms", static_cast<int>(r.pior()));
    RecordProperty("pior_trabalho_ms", static_cast<int>(r.piorTrabalho()));
    if (!kMedidasSaoDoPrograma) return;
    EXPECT_LE(r.piorTrabalho(), kLimiteMs) << "a ping waited for " << r.piorTrabalho()
                                           << " ms of the interface thread's work (longest wait " << r.pior() << " ms)";
  }

  ServidorX x;
  SondaJanela sonda{x.nome().toLatin1().constData()};
  fake::FakeWebService servico;
  FakeSntpServer sntp;
  teste_x::ProgramaReal app;
  QPoint origem;
};

TEST_F(ListasGrandesReais, AcessoComVinteMilAplicativosChegaATelaEAInterfaceResponde) {
  Respostas r;
  ASSERT_NO_FATAL_FAILURE(iniciar(dadosConexao(20000), {}, r));
  // Two seconds more on the screen with its applications.
  QElapsedTimer t;
  t.start();
  sondarAte(sonda, app.pid(), r, [&] { return t.elapsed() > 2000; }, 5000);
  ASSERT_TRUE(app.rodando());
  conferir(r);
}

TEST_F(ListasGrandesReais, DadosPertoDoLimiteDaRespostaNaoPrendemAInterfaceNoInicio) {
  const QByteArray dados = dadosConexao(68000, true);
  // The service's fresh copy of it at start-up: encrypted, in Base64, inside the answer.
  const std::string resposta = teste_x::confirmarConexao(
      fake::RecordedRequest{"POST", "/api/Servidor/VerificarConexaoCloud", {}, R"({"Validador":"AAAAAAAABBBBBBBBCCCCCCCC"})", {}},
      dados.toStdString())->body;
  ASSERT_GT(resposta.size(), 7800000u);
  ASSERT_LT(resposta.size(), 8u * 1024 * 1024);
  Respostas r;
  // Every step of the start reads the data: the decryption, the validation, the fresh copy and
  // the reloads of the state.
  ASSERT_NO_FATAL_FAILURE(iniciar(dados, {}, r));
  QElapsedTimer t;
  t.start();
  sondarAte(sonda, app.pid(), r, [&] { return t.elapsed() > 2000; }, 5000);
  ASSERT_TRUE(app.rodando());
  EXPECT_GE(r.ms.size(), 10u);
  conferir(r);
}

TEST_F(ListasGrandesReais, ListaDeSuporteDe120MilAbreSemPrenderAInterface) {
  // About 7.6 MB: inside the byte bound of an answer.
  const std::string lista = listaDeSuporte(120000);
  ASSERT_LT(lista.size(), 8u * 1024 * 1024);
  Respostas inicio;
  ASSERT_NO_FATAL_FAILURE(iniciar(dadosConexao(2), [lista](const fake::RecordedRequest& q) -> std::optional<fake::ScriptedAnswer> {
    if (q.path != "/api/Publico/ListaAcessoRemoto") return std::nullopt;
    fake::ScriptedAnswer a;
    a.body = lista;
    return a;
  }, inicio));
  if (const QString pasta = qEnvironmentVariable("CN_CAPTURAS"); !pasta.isEmpty())
    x.captura(QRect(0, 0, 1366, 768)).save(pasta + QStringLiteral("/suporte-0.png"));
  // "Suporte" in the sidebar; the analysts' drop-down once the list has come.
  x.mover(origem + kItemSuporte);
  x.botao(1);
  const QPoint campo = origem + kCampoSuporte;
  const bool chegou = esperar([&] { return x.cor(campo) == QColor::fromRgba(0xFFEFF3F7); }, 90000);
  if (const QString pasta = qEnvironmentVariable("CN_CAPTURAS"); !pasta.isEmpty())
    x.captura(QRect(0, 0, 1366, 768)).save(pasta + QStringLiteral("/suporte-1.png"));
  ASSERT_TRUE(chegou) << "the analysts' drop-down did not come";
  ASSERT_GE(servico.requestsTo("Publico/ListaAcessoRemoto").size(), 1u);

  // Opened, the list shows under the field; the interface answers all the while.
  Respostas r;
  x.mover(campo);
  x.botao(1);
  // The gap under the card, right of the entries' texts: white once the list covers it.
  const QPoint naLista = campo + QPoint(250, 70);
  EXPECT_TRUE(sondarAte(sonda, app.pid(), r, [&] { return x.cor(naLista) == Qt::white; }, 30000))
      << "the list did not open";
  QElapsedTimer t;
  t.start();
  sondarAte(sonda, app.pid(), r, [&] { return t.elapsed() > 2000; }, 5000);
  if (const QString pasta = qEnvironmentVariable("CN_CAPTURAS"); !pasta.isEmpty())
    x.captura(QRect(0, 0, 1366, 768)).save(pasta + QStringLiteral("/suporte-2.png"));
  ASSERT_TRUE(app.rodando());
  conferir(r);
}

}  // namespace
