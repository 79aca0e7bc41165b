// Diagnostics records: the JSON sent with a run's report, byte for byte.
#include <gtest/gtest.h>

#include "models/diagnostics_model.h"
#include "routes/diagnostics_worker.h"

namespace {

// kInicio carries 120 ms so the millisecond field is checked with a nonzero value. kFim is exactly
// two hours later with zero milliseconds, which must still be written as ".000".
const QDateTime kInicio(QDate(2025, 3, 7), QTime(14, 5, 9, 120));
const QDateTime kFim(QDate(2025, 3, 7), QTime(16, 5, 9, 0));

DiagnosticsModel run() {
  DiagnosticsModel r(QStringLiteral("Ana"), QStringLiteral("Empresa"), QStringLiteral("11 4000-0000"),
                     QStringLiteral("ana@example.invalid"), kFim, InfosModel{.chaves = QStringList{"Win32_Printer"}},
                     InfosModel{}, InfosModel{.endereco = QStringLiteral("127.0.0.2")},
                     InfosModel{.endereco = QStringLiteral("127.0.0.3")},
                     InfosModel{.endereco = QStringLiteral("127.0.0.4")});
  // Set after construction because the constructor stamps dataInicial with the current time (see
  // ValoresIniciais), which would make the golden strings change on every run.
  r.dataInicial = kInicio;
  return r;
}

// A handle that never runs.
class WorkerParado : public DiagnosticsWorker {
 public:
  // start completes at once and kill does nothing, so the object only serves as a handle held in a
  // shared_ptr.
  QCoro::Task<void> start() override { co_return; }
  void kill() override {}
};

}  // namespace

// A freshly built run has dataInicial no earlier than a moment taken just before construction,
// stage Criado, and no finished flags, statistics or workers yet.
TEST(DiagnosticsModel, ValoresIniciais) {
  const QDateTime antes = QDateTime::currentDateTime();
  DiagnosticsModel r(QString(), QString(), QString(), QString(), kFim, {}, {}, {}, {}, {});
  EXPECT_GE(r.dataInicial, antes);
  EXPECT_EQ(r.etapa, DiagnosticsModel::Criado);
  EXPECT_FALSE(r.gatewayFinalizado || r.googleFinalizado || r.norvaleFinalizado);
  EXPECT_FALSE(r.estatisticasGateway || r.estatisticasGoogle || r.estatisticasNorvale);
  EXPECT_FALSE(r.workerGateway || r.workerGoogle || r.workerNorvale);
  // Compared as text, so key order and number format are part of the contract: the two percentages
  // print as 0.0, the other counters and times as 0, the two instants as null, and the situation
  // as an empty string.
  EXPECT_EQ(PingStatisticsModel{}.toJson().dump(),
            R"({"totalEnvios":0,"totalSucessos":0,"porcentagemSucessos":0.0,"totalFalhas":0,)"
            R"("porcentagemFalhas":0.0,"contadorFalhasConsecutivas":0,"maximoFalhasConsecutivas":0,)"
            R"("tempoUltimoEnvio":0,"tempoMedio":0,"tempoMinimo":0,"tempoMaximo":0,"ultimoSucesso":null,)"
            R"("ultimaFalha":null,"situacaoUltimoEnvio":""})");
}

// isoLocal writes local time without a zone, zero-padding the year to four digits (987 gives
// "0987") and the milliseconds to three (6 gives "006").
TEST(DiagnosticsModel, IsoLocal) {
  EXPECT_EQ(isoLocal(kInicio), QStringLiteral("2025-03-07T14:05:09.120"));
  EXPECT_EQ(isoLocal(kFim), QStringLiteral("2025-03-07T16:05:09.000"));
  EXPECT_EQ(isoLocal(QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 6))), QStringLiteral("0987-01-02T03:04:05.006"));
  // An instant given in UTC is written in local time.
  EXPECT_EQ(isoLocal(kInicio.toUTC()), QStringLiteral("2025-03-07T14:05:09.120"));
}

// Three targets: Norvale answered 1 of 3 sends, the gateway answered 0 of 2, and Google has no
// statistics at all, so its field must come out as null.
TEST(DataDiagnosticsModel, ToJsonGolden) {
  // A target that answered a third of its sends, one that never answered, and one with no report.
  PingStatisticsModel norvale;
  norvale.totalEnvios = 3;
  norvale.totalSucessos = 1;
  // 1/3 of 100 must be printed exactly as 33.33333333333333, and 2/3 of 100 as 66.66666666666666,
  // in the expected text below.
  norvale.porcentagemSucessos = 1.0 / 3.0 * 100.0;
  norvale.totalFalhas = 2;
  norvale.porcentagemFalhas = 2.0 / 3.0 * 100.0;
  norvale.contadorFalhasConsecutivas = 1;
  norvale.maximoFalhasConsecutivas = 2;
  // A missing tempoUltimoEnvio is written as null, while the unset time fields of the gateway
  // below print as 0. This shows the optional field keeps "no value" apart from zero.
  norvale.tempoUltimoEnvio = std::nullopt;
  norvale.tempoMedio = 12;
  norvale.tempoMinimo = 12;
  norvale.tempoMaximo = 12;
  norvale.ultimoSucesso = kInicio;
  norvale.ultimaFalha = kFim;
  norvale.situacaoUltimoEnvio = QStringLiteral("Falha");

  // Only failure fields are set here. The untouched totalSucessos, porcentagemSucessos, time
  // fields and ultimoSucesso appear in the expected JSON as 0, 0.0, 0 and null.
  PingStatisticsModel gateway;
  gateway.totalEnvios = 2;
  gateway.totalFalhas = 2;
  gateway.porcentagemFalhas = 100.0;
  gateway.maximoFalhasConsecutivas = 2;
  gateway.contadorFalhasConsecutivas = 1;
  gateway.tempoUltimoEnvio = std::nullopt;
  gateway.ultimaFalha = kFim;
  gateway.situacaoUltimoEnvio = QStringLiteral("Falha");

  DiagnosticsModel r = run();
  r.estatisticasNorvale = norvale;
  r.estatisticasGateway = gateway;

  // Dates and then, for each target in turn (Norvale, gateway, Google), its address followed by
  // its statistics. This is not the order in which the run's constructor takes them.
  const std::string esperado =
      R"({"dataInicial":"2025-03-07T14:05:09.120","dataFinal":"2025-03-07T16:05:09.000",)"
      R"("enderecoIPNorvale":"127.0.0.4","estatisticasNorvale":{"totalEnvios":3,"totalSucessos":1,)"
      R"("porcentagemSucessos":33.33333333333333,"totalFalhas":2,"porcentagemFalhas":66.66666666666666,)"
      R"("contadorFalhasConsecutivas":1,"maximoFalhasConsecutivas":2,"tempoUltimoEnvio":null,"tempoMedio":12,)"
      R"("tempoMinimo":12,"tempoMaximo":12,"ultimoSucesso":"2025-03-07T14:05:09.120",)"
      R"("ultimaFalha":"2025-03-07T16:05:09.000","situacaoUltimoEnvio":"Falha"},)"
      R"("enderecoIPGateway":"127.0.0.2","estatisticasGateway":{"totalEnvios":2,"totalSucessos":0,)"
      R"("porcentagemSucessos":0.0,"totalFalhas":2,"porcentagemFalhas":100.0,"contadorFalhasConsecutivas":1,)"
      R"("maximoFalhasConsecutivas":2,"tempoUltimoEnvio":null,"tempoMedio":0,"tempoMinimo":0,"tempoMaximo":0,)"
      R"("ultimoSucesso":null,"ultimaFalha":"2025-03-07T16:05:09.000","situacaoUltimoEnvio":"Falha"},)"
      R"("enderecoIPGoogle":"127.0.0.3","estatisticasGoogle":null})";
  // fromRun reads the run, and dump() produces compact JSON with no spaces, which is why a single
  // string comparison covers both content and layout.
  EXPECT_EQ(DataDiagnosticsModel::fromRun(r).toJson().dump(), esperado);
}

// A run with no statistics serialises all three statistics fields as null. Resetting
// gateway.endereco turns enderecoIPGateway into null rather than an empty string.
TEST(DataDiagnosticsModel, RunSemEstatisticasDaTresNulos) {
  DiagnosticsModel r = run();
  r.gateway.endereco.reset();
  EXPECT_EQ(DataDiagnosticsModel::fromRun(r).toJson().dump(),
            R"({"dataInicial":"2025-03-07T14:05:09.120","dataFinal":"2025-03-07T16:05:09.000",)"
            R"("enderecoIPNorvale":"127.0.0.4","estatisticasNorvale":null,"enderecoIPGateway":null,)"
            R"("estatisticasGateway":null,"enderecoIPGoogle":"127.0.0.3","estatisticasGoogle":null})");
}

// Copying a run into ComputesModel keeps the target data (google compares equal) but leaves
// workerGateway empty in the copy, while the source run still holds its own handle.
TEST(ComputesModel, CopiaDoWorkerNaoLevaHandles) {
  DiagnosticsModel r = run();
  r.workerGateway = std::make_shared<WorkerParado>();
  const ComputesModel c(r);
  EXPECT_FALSE(c.diagnosticsModel.workerGateway);
  EXPECT_EQ(c.diagnosticsModel.google, r.google);
  EXPECT_TRUE(r.workerGateway);
}
