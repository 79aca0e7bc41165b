// The real program's diagnostics, driven as a user would through its screens (found on the
// accessibility bus, pressed with the X server's pointer), with two accesses in the session's
// real keyring, the fake web service and a print server that answers one byte every 4 s:
// "Iniciar" gets past the printer inventory within its deadline, and the report the run sends
// holds the printers' failure line. Run it under scripts/with-session.sh.
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <zip.h>

#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "fake_web_service.h"
#include "modules/modulos_abi.h"
#include "programa_real.h"
#include "servidor_gotejando.h"

// Last: it brings Xlib.
#include "atspi_programa.h"

namespace {

const QString kFalhaImpressoras = QStringLiteral("Falha ao carrregar informações da chave Win32_Printer - Erro: ");

class InventarioAppReal : public TesteDoProgramaReal<> {
 protected:
  // An entry of the run's report archive (whatever folder it is under), empty when there is none.
  QByteArray relatorio(const QString& arquivo) const {
    const QByteArray caminho = QFile::encodeName(_app.home() + QStringLiteral("/cache/cloudnorvale/Norvale/diagnostics.norvale"));
    int erro = 0;
    zip_t* z = zip_open(caminho.constData(), ZIP_RDONLY, &erro);
    if (z == nullptr) return {};
    QByteArray r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      zip_stat_t st;
      if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
      if (!QString::fromUtf8(st.name).endsWith(arquivo)) continue;
      r.resize(static_cast<qsizetype>(st.size));
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      if (f == nullptr || zip_fread(f, r.data(), st.size) != static_cast<zip_int64_t>(st.size)) r.clear();
      if (f != nullptr) zip_fclose(f);
    }
    zip_close(z);
    return r;
  }

  fake::FakeWebService _servico;
  FakeSntpServer _ntp;
  ServidorGotejando _cups{std::chrono::seconds(4)};
};

TEST_F(InventarioAppReal, IniciarPassaDoInventarioNoPrazoEORelatorioTrazAFalhaDasImpressoras) {
  guardarDadosDeConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(), "original"));

  QProcessEnvironment env;
  env.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(_ntp.porta()));
  env.insert(QStringLiteral("CUPS_SERVER"), QString::fromStdString(_cups.endereco()));
  ASSERT_TRUE(_app.iniciar(_servico.baseUrl(), env));

  ProgramaAtspi tela;
  ASSERT_TRUE(tela.pronto()) << "no accessibility bus or X display";
  auto clicarEm = [&](const QString& nome, int ms) {
    const auto no = tela.esperarNome(nome, ms);
    EXPECT_TRUE(no.has_value()) << "'" << nome.toStdString() << "' not on screen";
    return no && tela.clicar(no->no);
  };

  // The accesses screen, then the diagnostics notice through the sidebar.
  ASSERT_TRUE(clicarEm(QStringLiteral("Diagnóstico"), 90000));
  ASSERT_TRUE(clicarEm(QStringLiteral("Eu concordo"), 20000));

  // The form: the access's company and user, read-only (a text that is read, not edited), then
  // the two contact fields typed into; and the three address tests passed.
  const auto editavel = [](const ProgramaAtspi::Visto& v) {
    return v.interfaces.contains(QStringLiteral("org.a11y.atspi.EditableText"));
  };
  QList<ProgramaAtspi::Visto> campos;
  QElapsedTimer espera;
  espera.start();
  while ((campos = tela.todos(editavel)).size() < 2 && espera.elapsed() < 20000) QThread::msleep(200);
  ASSERT_EQ(campos.size(), 2);
  for (const QString& nome : {QStringLiteral("Nome da empresa"), QStringLiteral("Seu nome")}) {
    const auto lidos = tela.todos([&](const ProgramaAtspi::Visto& v) {
      return v.nome == nome && v.interfaces.contains(QStringLiteral("org.a11y.atspi.Text"));
    });
    EXPECT_FALSE(lidos.isEmpty()) << nome.toStdString();
    for (const auto& v : lidos) EXPECT_FALSE(editavel(v)) << nome.toStdString() << " is editable";
  }
  const QStringList valores{QStringLiteral("11955550000"), QStringLiteral("ana@acme.invalid")};
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(tela.digitar(campos[i].no, valores[i])) << i;
  espera.restart();
  while (tela.todos([](const ProgramaAtspi::Visto& v) { return v.nome == QStringLiteral("Sucesso"); }).size() < 3 &&
         espera.elapsed() < 30000)
    QThread::msleep(200);
  ASSERT_EQ(tela.todos([](const ProgramaAtspi::Visto& v) { return v.nome == QStringLiteral("Sucesso"); }).size(), 3)
      << "the three address tests did not pass";

  // "Iniciar": the printer inventory asks the trickling server, which never ends its answer; the run
  // starts, so the inventory's deadline ended the wait (given four times its length: a busy machine
  // stretches the rest of the start).
  QElapsedTimer relogio;
  relogio.start();
  ASSERT_TRUE(clicarEm(QStringLiteral("Iniciar"), 5000));
  const int limite = 4 * kPrazoInventarioImpressorasMs;
  const auto fim = tela.esperarNome(QStringLiteral("Clique aqui para finalizar agora"), limite);
  if (!fim) {
    QStringList nomes;
    for (const auto& v : tela.todos([](const ProgramaAtspi::Visto& v) { return !v.nome.isEmpty(); })) nomes << v.nome;
    FAIL() << "the run had not started " << relogio.elapsed() << " ms after \"Iniciar\"; on screen: "
           << nomes.join(QStringLiteral(" | ")).toStdString();
  }
  EXPECT_LT(relogio.elapsed(), limite);
  EXPECT_GE(_cups.conexoes(), 1);

  // Ended now: the report's printers file holds the failure line, as for a silent server.
  ASSERT_TRUE(tela.clicar(fim->no));
  ASSERT_TRUE(tela.esperarNome(QStringLiteral("Diagnóstico finalizado com sucesso"), 30000).has_value())
      << "the report was not sent";
  const QString impressoras = QString::fromUtf8(relatorio(QStringLiteral("impressora.txt")));
  EXPECT_TRUE(impressoras.startsWith(kFalhaImpressoras)) << impressoras.toStdString();
  EXPECT_FALSE(relatorio(QStringLiteral("hardware.txt")).isEmpty());
}

}  // namespace
