// The memory the connection data costs the real program for as long as it runs: one access of 2,
// 20,000 and 68,000 applications (the last near the byte bound of an answer), each measured 10 s
// after the accesses screen shows, from /proc/<pid>/status.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

#include "aguardar.h"
#include "dados_programa_real.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "memoria_processo.h"
#include "widget/tema.h"
// Last: Xlib's macros would break the Qt headers.
#include "programa_real_x.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Resident 10 s after the accesses screen shows, with 68,000 applications.
constexpr qint64 kResidenteMaximo = 160 * kMiB;
// What each application (about 90 bytes of JSON here) may add to the resident memory of the
// program with two: its share of the stored text (Base64 of its encryption, as UTF-16 in the app
// and in the keyring library's buffers) and of its record (four fields, their texts as UTF-16).
// About 1.1 KiB as the program reads it; several copies, or a tree per application, cost some KiB each.
constexpr qint64 kPorAplicativo = 1536;

// What ten updates may add to the resident memory after the first one.
constexpr qint64 kCrescimentoMaximo = 10 * kMiB;
// Where the sidebar's "ATUALIZAR ACESSOS" and the "Confirmar" of "Acessos atualizados" sit in the
// window.
const QPoint kBotaoAtualizar(125, 679);
const QPoint kConfirmar(452, 400);

struct Medida {
  qint64 residente = 0;
  qint64 pico = 0;
};

// Members end in reverse order: the program before the fakes and its X server.
class MemoriaDosDados : public ::testing::Test {
 protected:
  void TearDown() override {
    app.encerrar();
    esquecerDadosDeConexao();
  }

  // Starts the program on one access of `aplicativos` applications; the memory 10 s after the
  // accesses screen's white access field shows.
  Medida medir(int aplicativos) {
    Medida m;
    [&] {
      ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under scripts/with-session.sh";
      ASSERT_TRUE(x.pronto()) << "Xvfb did not start";
      const QByteArray dados = dadosConexao(aplicativos, true);
      guardarDadosDeConexao(dados);
      servico.respondWith(
          [claro = dados.toStdString()](const fake::RecordedRequest& q) { return teste_x::confirmarConexao(q, claro); });
      iniciarAteOsAcessos();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_GE(servico.requestsTo("Servidor/VerificarConexaoCloud").size(), 1u);
      QThread::sleep(10);
      ASSERT_TRUE(app.rodando());
      m.residente = memoriaDe(app.pid(), "VmRSS");
      m.pico = memoriaDe(app.pid(), "VmHWM");
      ASSERT_GT(m.residente, 0);
    }();
    app.encerrar();
    esquecerDadosDeConexao();
    std::printf("%d applications: resident %.1f MB, peak %.1f MB\n", aplicativos,
                static_cast<double>(m.residente) / 1e6, static_cast<double>(m.pico) / 1e6);
    RecordProperty("residente_" + std::to_string(aplicativos), static_cast<int>(m.residente / 1024));
    RecordProperty("pico_" + std::to_string(aplicativos), static_cast<int>(m.pico / 1024));
    return m;
  }

  // Starts the program and waits for the accesses screen's white access field; the corner of its
  // window.
  QPoint iniciarAteOsAcessos() {
    QPoint origem;
    [&] {
      ASSERT_TRUE(app.iniciar(x, servico.baseUrl(), sntp.porta()));
      const QSize janela(1000, 768 - 50);
      ASSERT_TRUE(teste_x::esperar([&] { return x.janela(janela).has_value(); }, 120000)) << "no main window";
      origem = *x.janela(janela);
      ASSERT_TRUE(teste_x::esperar([&] { return x.cor(origem + QPoint(420, 99)) == Qt::white; }, 180000))
          << "the start stayed on the access validation; the app's log ends:\n"
          << app.log().right(4000).toStdString();
    }();
    return origem;
  }

  teste_x::ServidorX x;
  fake::FakeWebService servico;
  FakeSntpServer sntp;
  teste_x::ProgramaReal app;
};

TEST_F(MemoriaDosDados, ResidentMemoryGrowsWithTheDataNotAHeavyCopyPerApplication) {
  // The same starts run under the sanitizers in the long lists' tests.
  if (!kMedidasSaoDoPrograma) GTEST_SKIP() << "memory figures under a sanitizer are the sanitizer's";
  const Medida base = medir(2);
  ASSERT_FALSE(HasFatalFailure());
  const Medida medio = medir(20000);
  ASSERT_FALSE(HasFatalFailure());
  const Medida grande = medir(68000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_LE(grande.residente, kResidenteMaximo) << grande.residente / kMiB << " MiB resident";
  // Linear in the count: neither size costs more per application than the bound.
  for (const auto& [aplicativos, m] : {std::pair{20000, medio}, std::pair{68000, grande}}) {
    SCOPED_TRACE(aplicativos);
    EXPECT_LE(m.residente - base.residente, kPorAplicativo * aplicativos)
        << (m.residente - base.residente) / aplicativos << " bytes resident per application";
  }
}

// The device's connection data with `acessos` accesses of `aplicativos` applications each, every
// access with its own id and token.
QByteArray dadosDeVariosAcessos(int acessos, int aplicativos) {
  QJsonObject umAcesso = QJsonDocument::fromJson(dadosConexao(aplicativos)).object();
  const QJsonObject modelo = umAcesso.value("Acessos").toArray().first().toObject();
  QJsonArray lista;
  for (int i = 0; i < acessos; ++i) {
    QJsonObject a = modelo;
    a["Id"] = QString::number(i + 1);
    a["Selecionado"] = i == 0;
    a["Fantasia"] = QStringLiteral("Cliente %1").arg(i + 1);
    a["Chaves"] = QJsonObject{{"Token", QStringLiteral("token-%1").arg(i + 1)}};
    lista.append(a);
  }
  umAcesso["Acessos"] = lista;
  return QJsonDocument(umAcesso).toJson(QJsonDocument::Compact);
}

struct Forma {
  const char* nome;
  int acessos;
  int aplicativos;
};

class MemoriaNasAtualizacoes : public MemoriaDosDados, public ::testing::WithParamInterface<Forma> {};

// "ATUALIZAR ACESSOS" ten times: the memory after each update, 10 s after its end, stays where
// the first left it, and the start's stays within the bound. The processor time the interface
// thread took for the start and for each update is printed beside it.
TEST_P(MemoriaNasAtualizacoes, TenUpdatesKeepTheMemoryFlat) {
  if (!kMedidasSaoDoPrograma) GTEST_SKIP() << "memory figures under a sanitizer are the sanitizer's";
  const Forma forma = GetParam();
  ASSERT_TRUE(x.pronto()) << "Xvfb did not start";
  const QByteArray dados = dadosDeVariosAcessos(forma.acessos, forma.aplicativos);
  std::printf("%s: %.1f MB of connection data\n", forma.nome, static_cast<double>(dados.size()) / 1e6);
  guardarDadosDeConexao(dados);
  // Each answer is a fresh copy, dated when it is sent, as the service's are.
  servico.respondWith([claro = dados.toStdString()](const fake::RecordedRequest& q) {
    std::string fresco = claro;
    const std::string chave = "\"Validade\":\"";
    const size_t onde = fresco.find(chave);
    if (onde != std::string::npos)
      fresco.replace(onde + chave.size(), 19,
                     QDateTime::currentDateTime().addDays(30).toString(Qt::ISODate).toStdString());
    return teste_x::confirmarConexao(q, fresco);
  });
  const QPoint origem = iniciarAteOsAcessos();
  ASSERT_FALSE(HasFatalFailure());
  QThread::sleep(10);
  const qint64 inicio = memoriaDe(app.pid(), "VmRSS");
  std::printf("%s: start: resident %.1f MB, peak %.1f MB; processor %.2f s, %.2f s of it on the interface thread\n",
              forma.nome, static_cast<double>(inicio) / 1e6, static_cast<double>(memoriaDe(app.pid(), "VmHWM")) / 1e6,
              processadorDoPrograma(app.pid()), processadorDaInterface(app.pid()));
  RecordProperty(std::string(forma.nome) + "_interface_ms_inicio",
                 static_cast<int>(processadorDaInterface(app.pid()) * 1000));
  std::vector<qint64> depois;
  double interfaceAntes = processadorDaInterface(app.pid());
  for (int i = 0; i < 10; ++i) {
    const size_t antes = servico.requestsTo("Servidor/VerificarConexaoCloud").size();
    x.mover(origem + kBotaoAtualizar);
    x.botao(1);
    ASSERT_TRUE(teste_x::esperar(
        [&] { return servico.requestsTo("Servidor/VerificarConexaoCloud").size() >= antes + forma.acessos; }, 180000))
        << "update " << i + 1 << " did not validate every access";
    // "Acessos atualizados" shows once the fresh copy is stored and read; its "Confirmar" sits
    // where the dialog's centre puts it.
    ASSERT_TRUE(teste_x::esperar([&] { return x.cor(origem + kConfirmar) == Tema::secundaria(); }, 120000))
        << "update " << i + 1 << " did not end";
    x.mover(origem + kConfirmar);
    x.botao(1);
    QThread::sleep(10);
    depois.push_back(memoriaDe(app.pid(), "VmRSS"));
    const double interface = processadorDaInterface(app.pid());
    const double daAtualizacao = interface - interfaceAntes;
    interfaceAntes = interface;
    std::printf("%s: update %d: resident %.1f MB, peak %.1f MB; %.2f s on the interface thread\n", forma.nome, i + 1,
                static_cast<double>(depois.back()) / 1e6, static_cast<double>(memoriaDe(app.pid(), "VmHWM")) / 1e6,
                daAtualizacao);
  }
  EXPECT_LE(inicio, kResidenteMaximo) << inicio / kMiB << " MiB resident at the start";
  for (size_t i = 1; i < depois.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_LE(depois[i] - depois.front(), kCrescimentoMaximo)
        << (depois[i] - depois.front()) / kMiB << " MiB more than after the first update";
  }
}

INSTANTIATE_TEST_SUITE_P(Formas, MemoriaNasAtualizacoes,
                         ::testing::Values(Forma{"CincoDeVinteMil", 5, 20000}, Forma{"UmDeQuarentaMil", 1, 40000}),
                         [](const ::testing::TestParamInfo<Forma>& i) { return std::string(i.param.nome); });

}  // namespace
