// App-wide state: access selection, the diagnostics run's ports and report trigger, link quality.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <thread>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "cifrar_conexao.h"
#include "infra/erro_app.h"
#include "memory_secure_store.h"
#include "platform/device_identity.h"
#include "routes/black_list_route.h"
#include "routes/cryptography_route.h"
#include "routes/diagnostics_worker.h"
#include "routes/widget_update_route.h"

namespace {

// Builds a test access with the given id and selection flag, and "Empresa <id>" as its trade name.
Acesso acesso(const char* id, bool selecionado) {
  Acesso a;
  a.id = QString::fromUtf8(id);
  a.selecionado = selecionado;
  a.fantasia = QStringLiteral("Empresa ") + QString::fromUtf8(id);
  return a;
}

// The stored data as the fake store and crypto give it; `falhar` makes the read throw.
struct Armazenamento {
  // Ids the blacklist service returns; these accesses must be dropped from the list shown.
  QStringList removidos;
  ConexaoCloudUpdate dados;
  bool falhar = false;
  // The time the route's `agora` service reports, against which Validade is compared.
  QDateTime agora;
};

// The services capture `s` by reference, so `s` must outlive the route. Changes made to `s` after
// construction reach later getAcess calls, and the failure test relies on that.
WidgetUpdateRoute::Servicos servicosDe(Armazenamento& s) {
  WidgetUpdateRoute::Servicos sv;
  sv.agora = [&s] { return s.agora; };
  sv.blackList = [&s]() -> QCoro::Task<QStringList> { co_return s.removidos; };
  sv.getConexaoCloud = [&s]() -> QCoro::Task<ConexaoCloudUpdate> {
    if (s.falhar) throw ErroApp(QStringLiteral("Erro na validação e atualização de acesso"));
    co_return s.dados;
  };
  return sv;
}

// Gives nullopt when the route holds no selected access, otherwise that access's id.
std::optional<QString> idSelecionado(const WidgetUpdateRoute& e) {
  if (!e.acesso()) return std::nullopt;
  return e.acesso()->id;
}

// Ids of the listed accesses in their order; an access without an id appears as an empty string.
QStringList ids(const WidgetUpdateRoute& e) {
  QStringList r;
  for (const Acesso& a : e.acessos()) r.append(a.id.value_or(QString()));
  return r;
}

}  // namespace

// A single remaining access is selected even if unmarked or old. With two or more, the first
// marked one is selected only while Validade is less than 3 min from now, either way: -179 s keeps
// A, and -180 s selects none. Removed ids leave the list, and their marks are skipped.
TEST(WidgetUpdateRouteAcessos, Selecao) {
  // Across the change to summer time in Lisbon (2026-03-29 01:00 UTC): the difference that counts
  // is the real one, not the wall-clock one.
  const QTimeZone lisboa("Europe/Lisbon");
  // Lisbon is UTC+0 before the switch, so 00:59:30 is 00:59:30 UTC. 02:01:00 summer time is
  // 01:01:00 UTC, only 90 s later in real time, although 61½ min apart on the wall clock. B is
  // therefore selected.
  const QDateTime agoraDst = QDateTime(QDate(2026, 3, 29), QTime(0, 59, 30), lisboa).toLocalTime();
  const QDateTime agora(QDate(2026, 6, 10), QTime(9, 0, 0));
  struct Caso {
    const char* nome;
    QList<Acesso> acessos;
    QStringList removidos;
    QDateTime validade;
    QDateTime agora;
    std::optional<QString> selecionado;
    QStringList mostrados;
  };
  const Caso casos[] = {
      {"um acesso, desmarcado e antigo", {acesso("A", false)}, {}, agora.addDays(-3), agora, "A", {"A"}},
      {"dois a -90 s", {acesso("A", false), acesso("B", true), acesso("C", true)}, {}, agora.addSecs(-90), agora,
       "B", {"A", "B", "C"}},
      {"dois a +90 s", {acesso("A", false), acesso("B", true)}, {}, agora.addSecs(90), agora, "B", {"A", "B"}},
      {"dois a -2 min 59 s", {acesso("A", true), acesso("B", false)}, {}, agora.addSecs(-179), agora, "A",
       {"A", "B"}},
      {"dois a -3 min", {acesso("A", true), acesso("B", true)}, {}, agora.addSecs(-180), agora, std::nullopt,
       {"A", "B"}},
      {"dois, nenhum marcado", {acesso("A", false), acesso("B", false)}, {}, agora, agora, std::nullopt,
       {"A", "B"}},
      {"removido marcado", {acesso("A", false), acesso("B", true), acesso("C", true)}, {"B"}, agora, agora, "C",
       {"A", "C"}},
      {"removido marcado, sobra um", {acesso("A", false), acesso("B", true)}, {"B"}, agora.addDays(-1), agora,
       "A", {"A"}},
      {"todos removidos", {acesso("A", true)}, {"A"}, agora, agora, std::nullopt, {}},
      {"horario de verao", {acesso("A", false), acesso("B", true)}, {},
       QDateTime(QDate(2026, 3, 29), QTime(2, 1, 0), lisboa).toLocalTime(), agoraDst, "B", {"A", "B"}},
  };
  for (const Caso& c : casos) {
    Armazenamento s;
    s.removidos = c.removidos;
    s.dados.validade = c.validade;
    s.dados.acessos = c.acessos;
    s.agora = c.agora;
    // A fresh route per case, so no selection carries over from an earlier case.
    WidgetUpdateRoute estado(servicosDe(s));
    QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
    QCoro::waitFor(estado.getAcess());
    EXPECT_EQ(idSelecionado(estado), c.selecionado) << c.nome;
    EXPECT_EQ(ids(estado), c.mostrados) << c.nome;
    EXPECT_EQ(estado.validade(), c.validade) << c.nome;
    // Each getAcess call must emit `changed` exactly once, whatever it finds.
    EXPECT_EQ(mudou.count(), 1) << c.nome;
  }
}

// After a good read has selected A, every kind of failed read empties the list. It keeps the
// selection and Validade from the last good read, and still notifies once.
TEST(WidgetUpdateRouteAcessos, LeituraQueFalhaEsvaziaEMantemSelecaoEValidade) {
  Armazenamento s;
  s.agora = QDateTime(QDate(2026, 6, 10), QTime(9, 0, 0));
  s.dados.validade = s.agora;
  s.dados.acessos = QList<Acesso>{acesso("A", true), acesso("B", false)};
  WidgetUpdateRoute estado(servicosDe(s));
  QCoro::waitFor(estado.getAcess());
  ASSERT_EQ(idSelecionado(estado), QStringLiteral("A"));

  struct Falha {
    const char* nome;
    std::function<void(Armazenamento&)> preparar;
  };
  // Three ways the read can fail: decryption throws, the data has no Acessos, or there are two
  // accesses but no Validade.
  const Falha falhas[] = {
      {"decifrar falha", [](Armazenamento& a) { a.falhar = true; }},
      {"sem Acessos", [](Armazenamento& a) { a.dados.acessos.reset(); }},
      {"sem Validade com dois acessos", [](Armazenamento& a) { a.dados.validade.reset(); }},
  };
  for (const Falha& f : falhas) {
    // The change goes through a copy assigned back to `s`, because the route's services refer to
    // `s` itself.
    Armazenamento ruim = s;
    f.preparar(ruim);
    s = ruim;
    QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
    QCoro::waitFor(estado.getAcess());
    EXPECT_TRUE(estado.acessos().isEmpty()) << f.nome;
    EXPECT_EQ(idSelecionado(estado), QStringLiteral("A")) << f.nome;
    EXPECT_EQ(estado.validade(), QDateTime(QDate(2026, 6, 10), QTime(9, 0, 0))) << f.nome;
    EXPECT_EQ(mudou.count(), 1) << f.nome;
    // Restores good data in `s`, so each failure is tried on its own.
    s.falhar = false;
    s.dados.validade = s.agora;
    s.dados.acessos = QList<Acesso>{acesso("A", true), acesso("B", false)};
  }
}

namespace {

// The validator comes from the store in these tests; the machine is never asked.
class SemIdentidade : public DeviceIdentity {
 public:
  // Both identity answers are empty. The decryption below can therefore only succeed through the
  // validator stored under kValidationToken.
  std::optional<QString> volumeSerialText() override { return std::nullopt; }
  std::optional<QString> processorIdText() override { return std::nullopt; }
};

}  // namespace

// Validade 08:58:30 is 90 s before 09:00, within the 3-min window. Id 9 is blacklisted, so the
// list is 7 then 8, and 8, the next marked access, is selected.
TEST(WidgetUpdateRouteAcessos, DadosCifradosDoArmazenamento) {
  const QString validador = QStringLiteral("1A2B3C4DBFEBFBFF000906EA");
  const QDateTime agora(QDate(2026, 6, 10), QTime(9, 0, 0));
  MemorySecureStore store;
  SemIdentidade identidade;
  store.valores.insert(QString::fromUtf8(SecureStore::kValidationToken), validador);
  const QByteArray claro = R"({"Validade":"2026-06-10T08:58:30","Acessos":[)"
                           R"({"Id":"7","Selecionado":false,"Fantasia":"A","Chaves":{},"Credenciais":{}},)"
                           R"({"Id":"9","Selecionado":true,"Fantasia":"C","Chaves":{},"Credenciais":{}},)"
                           R"({"Id":"8","Selecionado":true,"Fantasia":"B","Chaves":{},"Credenciais":{}}]})";
  store.valores.insert(QString::fromUtf8(SecureStore::kJsonEncrypt), cifrarConexao(claro, validador));
  // The blacklist is stored as ids each followed by "|"; here it removes Id 9.
  store.valores.insert(QString::fromUtf8(SecureStore::kBlackList), QStringLiteral("9|"));

  WidgetUpdateRoute::Servicos sv;
  sv.agora = [&] { return agora; };
  sv.blackList = [&]() -> QCoro::Task<QStringList> {
    BlackListRoute rota(store);
    co_return co_await rota.blackList();
  };
  sv.getConexaoCloud = [&]() -> QCoro::Task<ConexaoCloudUpdate> {
    CryptographyRoute rota(store, identidade);
    co_return co_await rota.getConexaoCloud();
  };
  WidgetUpdateRoute estado(sv);
  QCoro::waitFor(estado.getAcess());
  EXPECT_EQ(ids(estado), (QStringList{QStringLiteral("7"), QStringLiteral("8")}));
  EXPECT_EQ(idSelecionado(estado), QStringLiteral("8"));
  EXPECT_EQ(estado.validade(), QDateTime(QDate(2026, 6, 10), QTime(8, 58, 30)));

  // Data under another device's key does not decrypt: the list empties, the rest stays.
  store.valores.insert(QString::fromUtf8(SecureStore::kJsonEncrypt),
                       cifrarConexao(claro, QStringLiteral("FFFFFFFFBFEBFBFF000906EA")));
  QCoro::waitFor(estado.getAcess());
  EXPECT_TRUE(estado.acessos().isEmpty());
  EXPECT_EQ(idSelecionado(estado), QStringLiteral("8"));
  EXPECT_EQ(estado.validade(), QDateTime(QDate(2026, 6, 10), QTime(8, 58, 30)));
}

// Each read of the store is a whole fresh copy. What did not change is taken as the copy already
// held, so that the screens find it equal at its first shared list; what changed is the new copy.
TEST(WidgetUpdateRouteAcessos, UmaReleituraTomaOQueNaoMudouDaCopiaJaTida) {
  // Builds the data text with two accesses. Only the second access's application name varies, so a
  // reread can change exactly one access.
  const auto dados = [](const char* nomeDoSegundo) {
    return QByteArray(R"({"Validade":"2026-06-10T09:00:00","Acessos":[)"
                      R"({"Id":"1","Selecionado":true,"Chaves":{},"Credenciais":{},)"
                      R"("Aplicacoes":[{"Id":1,"Nome":"Um"},{"Id":2,"Nome":"Dois"}]},)"
                      R"({"Id":"2","Selecionado":false,"Chaves":{},"Credenciais":{},"Aplicacoes":[{"Id":3,"Nome":")") +
           nomeDoSegundo + R"("}]}]})";
  };
  QByteArray texto = dados("Tres");
  WidgetUpdateRoute::Servicos sv;
  sv.agora = [] { return QDateTime(QDate(2026, 6, 10), QTime(9, 0, 0)); };
  sv.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
  sv.getConexaoCloud = [&texto]() -> QCoro::Task<ConexaoCloudUpdate> {
    co_return ConexaoCloudUpdate::fromJsonText(texto);
  };
  WidgetUpdateRoute estado(sv);
  // Returns the address of the list's shared data. An equal address after a reread means the
  // access still holds the same implicitly shared copy.
  const auto aplicativosDe = [&estado](int i) { return estado.acessos().at(i).aplicacoes->constData(); };
  QCoro::waitFor(estado.getAcess());
  ASSERT_EQ(estado.acessos().size(), 2);
  const Aplicacao* primeiro = aplicativosDe(0);
  const Aplicacao* segundo = aplicativosDe(1);

  // Rereading identical text keeps both earlier copies, and the selected access shares the first
  // access's copy.
  QCoro::waitFor(estado.getAcess());
  ASSERT_EQ(estado.acessos().size(), 2);
  EXPECT_EQ(aplicativosDe(0), primeiro);
  EXPECT_EQ(aplicativosDe(1), segundo);
  ASSERT_TRUE(estado.acesso());
  EXPECT_EQ(estado.acesso()->aplicacoes->constData(), primeiro);

  // Only the second access's name changes: the first keeps its copy, and the second gets the new
  // one.
  texto = dados("Quatro");
  QCoro::waitFor(estado.getAcess());
  ASSERT_EQ(estado.acessos().size(), 2);
  EXPECT_EQ(aplicativosDe(0), primeiro);
  EXPECT_NE(aplicativosDe(1), segundo);
  EXPECT_EQ(estado.acessos().at(1).aplicacoes->at(0).nome, QStringLiteral("Quatro"));
  // Despite the reused copies, the whole list still equals a fresh parse of the current text.
  EXPECT_EQ(estado.acessos(), ConexaoCloudUpdate::fromJsonText(texto).acessos);
}

// Built without services; selectAcess alone sets the selection and emits `changed` once.
TEST(WidgetUpdateRouteAcessos, SelectAcessNotifica) {
  WidgetUpdateRoute estado;
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  estado.selectAcess(acesso("Z", false));
  EXPECT_EQ(idSelecionado(estado), QStringLiteral("Z"));
  EXPECT_EQ(mudou.count(), 1);
}

// ---- diagnostics run ----

namespace {

// A ping worker that sends what the test tells it from a thread of its own.
class WorkerFalso : public DiagnosticsWorker {
 public:
  // Keeps the ComputesModel the route hands over, so the test can inspect the copy each worker
  // got.
  explicit WorkerFalso(ComputesModel c) : computes(std::move(c)) {}
  // Only counts calls; a real ping is never started.
  QCoro::Task<void> start() override {
    ++inicios;
    co_return;
  }
  void kill() override { ++mortes; }
  // Emits from a separate thread and joins it, so the message leaves a thread other than the
  // route's and has been sent by the time enviar returns.
  void enviar(const DiagnosticsPortMessage& m) {
    std::thread([this, m] { Q_EMIT message(m); }).join();
  }
  ComputesModel computes;
  int inicios = 0;
  int mortes = 0;
};

// A run ending in an hour, user "Ana", with the last three InfosModel given their own addresses.
std::shared_ptr<DiagnosticsModel> novoRun() {
  return std::make_shared<DiagnosticsModel>(
      QStringLiteral("Ana"), QStringLiteral("Empresa"), QString(), QString(), QDateTime::currentDateTime().addSecs(3600),
      InfosModel{}, InfosModel{}, InfosModel{.endereco = QStringLiteral("127.0.0.2")},
      InfosModel{.endereco = QStringLiteral("127.0.0.3")}, InfosModel{.endereco = QStringLiteral("127.0.0.4")});
}

// Fake diagnostics services: one worker per target as last created, plus counts of reports started
// and finished.
struct Diagnostico {
  std::map<WidgetUpdateRoute::AlvoPing, std::shared_ptr<WorkerFalso>> workers;
  int relatorios = 0;
  int concluidos = 0;
  bool relatorioFalha = false;
  std::shared_ptr<DiagnosticsModel> relatado;

  WidgetUpdateRoute::Servicos servicos() {
    WidgetUpdateRoute::Servicos s;
    // Each call replaces the map entry for its target. A later run overwrites the earlier workers,
    // so a test that needs an old one must keep it itself.
    s.initComputePing = [this](WidgetUpdateRoute::AlvoPing alvo, ComputesModel c) {
      auto w = std::make_shared<WorkerFalso>(std::move(c));
      workers[alvo] = w;
      return std::static_pointer_cast<DiagnosticsWorker>(w);
    };
    // Records the run, waits on a 20 ms timer, then counts completion, and throws afterwards when
    // `relatorioFalha` is set.
    s.geraLogs = [this](std::shared_ptr<DiagnosticsModel> run) -> QCoro::Task<void> {
      ++relatorios;
      relatado = run;
      QTimer t;
      t.start(20);
      co_await t;
      ++concluidos;
      if (relatorioFalha) throw ErroApp(QStringLiteral("falha no envio"));
    };
    return s;
  }

  // A report still running refers to this object.
  ~Diagnostico() { (void)QTest::qWaitFor([this] { return concluidos == relatorios; }, 5000); }
};

// A port message carrying only statistics and one info line, with no model copy.
DiagnosticsPortMessage estatisticas(int envios, const QString& linha) {
  PingStatisticsModel e;
  e.totalEnvios = envios;
  InfosModel infos;
  infos.linhas = {linha};
  return DiagnosticsPortMessage{std::nullopt, e, infos};
}

// A port message carrying only the worker's model copy.
DiagnosticsPortMessage copiaFinal(const DiagnosticsModel& copia) {
  return DiagnosticsPortMessage{copia, std::nullopt, std::nullopt};
}

using Alvo = WidgetUpdateRoute::AlvoPing;

}  // namespace

// Starting a run moves it to Executando and notifies once. Each target gets one started worker
// whose model copy has no worker handles. The run itself holds the three workers created.
TEST(WidgetUpdateRouteDiagnostico, IniciaTresWorkersComCopiasSemHandles) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  auto run = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(run));
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);
  EXPECT_EQ(estado.diagnosticsModel(), run);
  EXPECT_EQ(mudou.count(), 1);
  ASSERT_EQ(d.workers.size(), 3u);
  for (auto& [alvo, w] : d.workers) {
    EXPECT_EQ(w->inicios, 1);
    EXPECT_FALSE(w->computes.diagnosticsModel.workerGateway || w->computes.diagnosticsModel.workerGoogle ||
                 w->computes.diagnosticsModel.workerNorvale);
    EXPECT_EQ(w->computes.diagnosticsModel.etapa, DiagnosticsModel::Executando);
  }
  EXPECT_EQ(run->workerGateway, d.workers[Alvo::Gateway]);
  EXPECT_EQ(run->workerGoogle, d.workers[Alvo::Google]);
  EXPECT_EQ(run->workerNorvale, d.workers[Alvo::Norvale]);
}

// A message from the Google worker fills only the Google statistics and lines, leaving the gateway
// and Norvale fields empty.
TEST(WidgetUpdateRouteDiagnostico, PortasGuardamNoAlvoCertoEFechamNaCopiaFinal) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  auto run = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(run));
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);

  d.workers[Alvo::Google]->enviar(estatisticas(4, QStringLiteral("google 4")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return mudou.count() == 1; }, 5000));
  ASSERT_TRUE(run->estatisticasGoogle);
  EXPECT_EQ(run->estatisticasGoogle->totalEnvios, 4);
  EXPECT_EQ(run->google.linhas, QStringList{QStringLiteral("google 4")});
  EXPECT_FALSE(run->estatisticasGateway || run->estatisticasNorvale);
  EXPECT_TRUE(run->gateway.linhas.isEmpty() && run->norvale.linhas.isEmpty());

  // The worker's final copy: its lines and done flag are taken, then the port is closed.
  DiagnosticsModel final = d.workers[Alvo::Norvale]->computes.diagnosticsModel;
  final.norvale.linhas = {QStringLiteral("n1"), QStringLiteral("n2")};
  final.norvaleFinalizado = true;
  // A changed user in the copy must be ignored: only the lines and the done flag are taken, so the
  // run stays "Ana".
  final.usuario = QStringLiteral("outro");
  d.workers[Alvo::Norvale]->enviar(copiaFinal(final));
  ASSERT_TRUE(QTest::qWaitFor([&] { return mudou.count() == 2; }, 5000));
  EXPECT_TRUE(run->norvaleFinalizado);
  EXPECT_EQ(run->norvale.linhas, (QStringList{QStringLiteral("n1"), QStringLiteral("n2")}));
  EXPECT_EQ(run->usuario, QStringLiteral("Ana"));
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);

  // After its final copy the Norvale port is closed. Late statistics neither change the run nor
  // notify, and the 100 ms wait gives them time to arrive.
  d.workers[Alvo::Norvale]->enviar(estatisticas(9, QStringLiteral("tarde")));
  QTest::qWait(100);
  EXPECT_EQ(mudou.count(), 2);
  EXPECT_FALSE(run->estatisticasNorvale);

  // A message with nothing in it changes nothing but still notifies.
  d.workers[Alvo::Gateway]->enviar(DiagnosticsPortMessage{});
  // An empty message still emits `changed`, though it fills nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mudou.count() == 3; }, 5000));
  EXPECT_FALSE(run->estatisticasGateway);
}

// Once all three final copies arrive, the run moves to Relatando. The report starts exactly once,
// for this run, and each worker is killed once.
TEST(WidgetUpdateRouteDiagnostico, RelatorioComecaUmaVezQuandoTodosTerminam) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  auto run = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(run));
  for (Alvo alvo : {Alvo::Gateway, Alvo::Google, Alvo::Norvale}) {
    DiagnosticsModel final = d.workers[alvo]->computes.diagnosticsModel;
    // Every done flag is set in each copy, so the run completes whichever flag the route takes
    // from a given target's copy.
    final.gatewayFinalizado = final.googleFinalizado = final.norvaleFinalizado = true;
    d.workers[alvo]->enviar(copiaFinal(final));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->etapa == DiagnosticsModel::Relatando; }, 5000));
  EXPECT_EQ(d.relatorios, 1);
  EXPECT_EQ(d.relatado, run);
  for (auto& [alvo, w] : d.workers) EXPECT_EQ(w->mortes, 1);

  // Further notifications in stage 2 and 3 start nothing more.
  estado.notifyListeners();
  // Finishing while the report runs leads to Finalizado once the 20 ms report ends, with no second
  // report started.
  estado.finisihDiagnosticsModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->etapa == DiagnosticsModel::Finalizado; }, 5000));
  estado.notifyListeners();
  QTest::qWait(50);
  EXPECT_EQ(d.relatorios, 1);
  EXPECT_EQ(run->etapa, DiagnosticsModel::Finalizado);
  EXPECT_EQ(estado.diagnosticsModel(), run);
}

// Finishing early marks all three targets done, stamps dataFinal with the current time and starts
// the report at once.
TEST(WidgetUpdateRouteDiagnostico, FimAntecipadoComecaORelatorioEIgnoraMensagensTardias) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  auto run = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(run));
  const QDateTime antes = QDateTime::currentDateTime();
  estado.finisihDiagnosticsModel();
  EXPECT_EQ(run->etapa, DiagnosticsModel::Relatando);
  EXPECT_TRUE(run->gatewayFinalizado && run->googleFinalizado && run->norvaleFinalizado);
  EXPECT_GE(run->dataFinal, antes);
  EXPECT_LE(run->dataFinal, QDateTime::currentDateTime());
  EXPECT_EQ(d.relatorios, 1);

  // A killed worker's message that was already on its way must not change the run being reported.
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  d.workers[Alvo::Gateway]->enviar(estatisticas(7, QStringLiteral("tarde")));
  // The message is queued once enviar returns: delivered here alone. Waiting for it with the event loop
  // let the report's end (a 20 ms timer) come in the same turn on a busy machine, and the count went
  // from 0 to 2.
  QCoreApplication::sendPostedEvents();
  // Exactly one notification for the late message, and the run's gateway statistics and lines stay
  // empty.
  ASSERT_EQ(mudou.count(), 1);
  EXPECT_FALSE(run->estatisticasGateway);
  EXPECT_TRUE(run->gateway.linhas.isEmpty());
}

// With a failing report the run never reaches Finalizado; 200 ms is well past the report's 20 ms
// timer.
TEST(WidgetUpdateRouteDiagnostico, RelatorioQueFalhaDeixaEtapa2) {
  Diagnostico d;
  d.relatorioFalha = true;
  WidgetUpdateRoute estado(d.servicos());
  auto run = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(run));
  estado.finisihDiagnosticsModel();
  QTest::qWait(200);
  EXPECT_EQ(d.relatorios, 1);
  EXPECT_EQ(run->etapa, DiagnosticsModel::Relatando);
}

// With no run, finishing and stopping together notify once, start no report and leave no run.
TEST(WidgetUpdateRouteDiagnostico, SemRunFinalizarSoNotifica) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  estado.finisihDiagnosticsModel();
  estado.stopDiagnosticsModel();
  EXPECT_EQ(mudou.count(), 1);
  EXPECT_EQ(d.relatorios, 0);
  EXPECT_FALSE(estado.diagnosticsModel());
}

// After clearing, the old Google worker is kept so its message can be sent once the new run
// exists.
TEST(WidgetUpdateRouteDiagnostico, MensagensDeUmRunAnteriorNaoTocamONovo) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  auto antigo = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(antigo));
  auto workerAntigo = d.workers[Alvo::Google];
  estado.clearDiagnosticsModel();
  EXPECT_FALSE(estado.diagnosticsModel());

  auto novo = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(novo));
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  workerAntigo->enviar(estatisticas(3, QStringLiteral("antigo")));
  d.workers[Alvo::Google]->enviar(estatisticas(5, QStringLiteral("novo")));
  // Waits for the new worker's statistics, then 50 ms more, so the old worker's message has also
  // had time to arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mudou.count() >= 1 && novo->estatisticasGoogle; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(novo->estatisticasGoogle->totalEnvios, 5);
  EXPECT_EQ(novo->google.linhas, QStringList{QStringLiteral("novo")});
  EXPECT_FALSE(antigo->estatisticasGoogle);
}

// The first run's report ends after the second run has started; its stage change must not reach
// the second run.
TEST(WidgetUpdateRouteDiagnostico, RunSeguinteNaoRecebeAEtapaDoRelatorioAnterior) {
  Diagnostico d;
  WidgetUpdateRoute estado(d.servicos());
  auto primeiro = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(primeiro));
  estado.finisihDiagnosticsModel();
  estado.clearDiagnosticsModel();
  auto segundo = novoRun();
  QCoro::waitFor(estado.setDiagnosticsModel(segundo));
  QTest::qWait(200);
  EXPECT_EQ(segundo->etapa, DiagnosticsModel::Executando);
}

// ---- link quality ----

TEST(WidgetUpdateRouteConexao, RelatoriosDoPingChegamAoConnectionModel) {
  WidgetUpdateRoute estado;
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  QCoro::waitFor(estado.setConnectionModel());
  EXPECT_GE(mudou.count(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return estado.connectionModel().infos.has_value(); }, 10000))
      << "no report from ping 127.0.0.1";
  EXPECT_DOUBLE_EQ(estado.connectionModel().infos->taxaSucesso, 100.0);
  EXPECT_EQ(estado.connectionModel().infos->qualidade.first, 4);
  EXPECT_GE(mudou.count(), 2);
}
