// The memory the connection data costs the real program for as long as it runs: one access of 2,
// 20,000 and 68,000 applications (the last near the byte bound of an answer), each measured 10 s
// after the accesses screen shows, from /proc/<pid>/status.
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

#include "aguardar.h"
#include "dados_programa_real.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "memoria_processo.h"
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
      ASSERT_TRUE(app.iniciar(x, servico.baseUrl(), sntp.porta()));
      const QSize janela(1000, 768 - 50);
      ASSERT_TRUE(teste_x::esperar([&] { return x.janela(janela).has_value(); }, 120000)) << "no main window";
      const QPoint origem = *x.janela(janela);
      ASSERT_TRUE(teste_x::esperar([&] { return x.cor(origem + QPoint(420, 99)) == Qt::white; }, 120000))
          << "the start stayed on the access validation";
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

}  // namespace
