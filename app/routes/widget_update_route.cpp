#include "routes/widget_update_route.h"

#include <QCoreApplication>
#include <QPointer>
#include <cstdlib>

#include "infra/async.h"
#include "infra/entrega.h"
#include "infra/erro_app.h"
#include "infra/memoria_livre.h"
#include "infra/registro_log.h"
#include "infra/settings.h"
#include "routes/black_list_route.h"
#include "routes/cryptography_route.h"
#include "routes/diagnostics_route.h"
#include "routes/diagnostics_worker.h"
#include "routes/ping_route.h"

namespace {

constexpr qint64 kMsPorMinuto = 60 * 1000;
// Beyond this many whole minutes between "Validade" and now, the service's choice is stale.
constexpr qint64 kMinutosSelecao = 2;

using AlvoPing = WidgetUpdateRoute::AlvoPing;

WidgetUpdateRoute::Servicos comPadroes(WidgetUpdateRoute::Servicos s) {
  if (!s.agora) s.agora = [] { return QDateTime::currentDateTime(); };
  if (!s.blackList) {
    s.blackList = []() -> QCoro::Task<QStringList> {
      BlackListRoute rota;
      co_return co_await rota.blackList();
    };
  }
  if (!s.getConexaoCloud) {
    s.getConexaoCloud = []() -> QCoro::Task<ConexaoCloudUpdate> {
      CryptographyRoute rota;
      co_return co_await rota.getConexaoCloud();
    };
  }
  if (!s.initComputePing) {
    s.initComputePing = [](AlvoPing alvo, ComputesModel computes) -> std::shared_ptr<DiagnosticsWorker> {
      switch (alvo) {
        case AlvoPing::Gateway: return PingRoute::initComputeGateway(std::move(computes));
        case AlvoPing::Google: return PingRoute::initComputeGoogle(std::move(computes));
        case AlvoPing::Norvale: break;
      }
      return PingRoute::initComputeNorvale(std::move(computes));
    };
  }
  if (!s.geraLogs) {
    s.geraLogs = [](std::shared_ptr<DiagnosticsModel> run) -> QCoro::Task<void> {
      DiagnosticsRoute rota;
      QCoro::Task<int> relatorio = rota.geraLogs(*run);
      co_await relatorio;
    };
  }
  return s;
}

}  // namespace

struct WidgetUpdateRoute::Alvo {
  InfosModel DiagnosticsModel::*linhas;
  bool DiagnosticsModel::*finalizado;
  std::optional<PingStatisticsModel> DiagnosticsModel::*estatisticas;
  std::shared_ptr<DiagnosticsWorker> DiagnosticsModel::*worker;
  void (WidgetUpdateRoute::*handler)(const DiagnosticsPortMessage&);
};

WidgetUpdateRoute::Alvo WidgetUpdateRoute::alvo(AlvoPing qual) {
  switch (qual) {
    case AlvoPing::Gateway:
      return {&DiagnosticsModel::gateway, &DiagnosticsModel::gatewayFinalizado,
              &DiagnosticsModel::estatisticasGateway, &DiagnosticsModel::workerGateway,
              &WidgetUpdateRoute::onGatewayMessage};
    case AlvoPing::Google:
      return {&DiagnosticsModel::google, &DiagnosticsModel::googleFinalizado, &DiagnosticsModel::estatisticasGoogle,
              &DiagnosticsModel::workerGoogle, &WidgetUpdateRoute::onGoogleMessage};
    case AlvoPing::Norvale:
      break;
  }
  return {&DiagnosticsModel::norvale, &DiagnosticsModel::norvaleFinalizado, &DiagnosticsModel::estatisticasNorvale,
          &DiagnosticsModel::workerNorvale, &WidgetUpdateRoute::onNorvaleMessage};
}

WidgetUpdateRoute::WidgetUpdateRoute(QObject* parent) : WidgetUpdateRoute(Servicos{}, parent) {}

WidgetUpdateRoute::WidgetUpdateRoute(Servicos servicos, QObject* parent)
    : QObject(parent), _servicos(comPadroes(std::move(servicos))) {
  qRegisterMetaType<InfosConnectionModel>();
  qRegisterMetaType<DiagnosticsPortMessage>();
  // The state lives as long as the app and is never deleted; its workers and their child
  // processes must still end with it.
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      if (_ping) _ping->stop();
      stopDiagnosticsModel();
    });
  }
}

WidgetUpdateRoute::~WidgetUpdateRoute() {
  _fecharPortas();
  if (_ping) _ping->stop();
  stopDiagnosticsModel();
}

// ---- link quality ----

QCoro::Task<void> WidgetUpdateRoute::setConnectionModel() {
  if (_ping) co_return;
  _connectionModel = ConnectionModel{};
  _ping = new PingRoute(this);
  connect(_ping, &PingRoute::connectionMessage, this, &WidgetUpdateRoute::onConnectionMessage, Qt::QueuedConnection);
  // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
  ComputesConnectionModel computes{Settings::publicHost()};
  co_await _ping->initComputeConnection(std::move(computes));
  notifyListeners();
}

void WidgetUpdateRoute::onConnectionMessage(const InfosConnectionModel& infos) {
  _connectionModel.infos = infos;
  notifyListeners();
}

// ---- notification and report trigger ----

void WidgetUpdateRoute::notifyListeners() {
  const std::shared_ptr<DiagnosticsModel> run = _diagnosticsModel;
  if (run && run->todosFinalizados() && run->etapa == DiagnosticsModel::Executando) {
    run->etapa = DiagnosticsModel::Relatando;
    stopDiagnosticsModel();
    Async::iniciar(_gerarRelatorio(run));
  }
  Q_EMIT changed();
}

QCoro::Task<void> WidgetUpdateRoute::_gerarRelatorio(std::shared_ptr<DiagnosticsModel> run) {
  if (!_servicos.geraLogs) {
    RegistroLog::instancia().info(QStringLiteral("Diagnóstico: relatório não disponível nesta versão."));
    co_return;
  }
  QPointer<WidgetUpdateRoute> self(this);
  // The report may outlive this object: its frame keeps its own copy of the service.
  const auto geraLogs = _servicos.geraLogs;
  co_await geraLogs(run);
  // Only the run reported moves on; a run started since then keeps its own stage.
  if (self && self->_diagnosticsModel == run) {
    run->etapa = DiagnosticsModel::Finalizado;
    // Screens waiting for the report's end learn of it at once.
    self->notifyListeners();
  }
}

// ---- accesses ----

std::optional<Acesso> WidgetUpdateRoute::escolherAcesso(const QList<Acesso>& acessos,
                                                        const std::optional<QDateTime>& validade,
                                                        const QDateTime& agora) {
  if (acessos.size() == 1) return acessos.first();
  if (!validade) throw ErroApp(QStringLiteral("Validade ausente nos dados de conexão"));
  // Whole minutes, truncated toward zero.
  const qint64 minutos = agora.msecsTo(*validade) / kMsPorMinuto;
  if (std::llabs(minutos) > kMinutosSelecao) return std::nullopt;
  for (const Acesso& a : acessos) {
    if (a.selecionado == true) return a;
  }
  return std::nullopt;
}

QCoro::Task<void> WidgetUpdateRoute::getAcess() {
  QPointer<WidgetUpdateRoute> self(this);
  try {
    // Copies: a service that is a lambda coroutine lives in its function object.
    const auto blackList = _servicos.blackList;
    const auto getConexaoCloud = _servicos.getConexaoCloud;
    const QStringList removidos = co_await blackList();
    if (!self) co_return;
    ConexaoCloudUpdate dados = co_await getConexaoCloud();
    if (!self) co_return;
    if (!dados.acessos) throw ErroApp(QStringLiteral("Acessos ausentes nos dados de conexão"));
    const std::optional<QDateTime> validade = dados.validade;
    // Matched against the accesses held and freed on a worker: each read is a whole fresh copy
    // (five accesses of 20,000 applications, several times a start), whose comparison by the
    // screens and whose end would otherwise cost the interface thread in proportion to all of it.
    // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
    QCoro::Task<QList<Acesso>> juntar = Entrega::emSegundoPlano(
        nullptr, [novos = std::move(*dados.acessos), anteriores = _acessos, removidos]() mutable {
          novos.removeIf([&removidos](const Acesso& a) { return a.id && removidos.contains(*a.id); });
          QList<Acesso> juntos = Acesso::reaproveitar(std::move(novos), anteriores);
          anteriores.clear();
          return juntos;
        });
    QList<Acesso> lista = co_await juntar;
    if (!self) co_return;
    std::optional<Acesso> escolhido = escolherAcesso(lista, validade, _servicos.agora());
    _acessos = std::move(lista);
    _acesso = std::move(escolhido);
    _validade = validade;
    // The fresh copy ended on the worker, after the read's own hand-back.
    MemoriaLivre::devolverDepois();
  } catch (const std::exception& e) {
    if (!self) co_return;
    RegistroLog::instancia().erro(QStringLiteral("Falha ao carregar os acessos"), textoDoErro(e), stackDoErro(e));
    _acessos.clear();
  }
  notifyListeners();
}

void WidgetUpdateRoute::selectAcess(std::optional<Acesso> acesso) {
  _acesso = std::move(acesso);
  notifyListeners();
}

// ---- diagnostics run ----

QCoro::Task<void> WidgetUpdateRoute::setDiagnosticsModel(std::shared_ptr<DiagnosticsModel> run) {
  QPointer<WidgetUpdateRoute> self(this);
  _fecharPortas();
  _diagnosticsModel = run;
  if (!run) {
    notifyListeners();
    co_return;
  }
  run->etapa = DiagnosticsModel::Executando;

  if (_servicos.initComputePing) {
    const std::weak_ptr<DiagnosticsModel> doRun = run;
    for (AlvoPing qual : {AlvoPing::Gateway, AlvoPing::Google, AlvoPing::Norvale}) {
      const Alvo a = alvo(qual);
      std::shared_ptr<DiagnosticsWorker> worker = _servicos.initComputePing(qual, ComputesModel(*run));
      if (!worker) continue;
      // A message counts only for the run its worker was started for.
      _portas[static_cast<int>(qual)] = connect(
          worker.get(), &DiagnosticsWorker::message, this,
          [this, doRun, handler = a.handler](const DiagnosticsPortMessage& m) {
            if (doRun.lock() == _diagnosticsModel) {
              (this->*handler)(m);
            } else {
              notifyListeners();
            }
          },
          Qt::QueuedConnection);
      (*run).*(a.worker) = worker;
      co_await worker->start();
      if (!self) co_return;
    }
  } else {
    RegistroLog::instancia().info(QStringLiteral("Diagnóstico: testes de ping não disponíveis nesta versão."));
  }
  notifyListeners();
}

void WidgetUpdateRoute::onGatewayMessage(const DiagnosticsPortMessage& m) { _tratarMensagem(AlvoPing::Gateway, m); }
void WidgetUpdateRoute::onGoogleMessage(const DiagnosticsPortMessage& m) { _tratarMensagem(AlvoPing::Google, m); }
void WidgetUpdateRoute::onNorvaleMessage(const DiagnosticsPortMessage& m) { _tratarMensagem(AlvoPing::Norvale, m); }

void WidgetUpdateRoute::_tratarMensagem(AlvoPing qual, const DiagnosticsPortMessage& m) {
  const Alvo a = alvo(qual);
  DiagnosticsModel* run = _diagnosticsModel.get();
  // Once the report is being built the run no longer changes: late messages of killed
  // workers are dropped.
  if (run && run->etapa < DiagnosticsModel::Relatando) {
    if (m.diagnosticsModel) {
      run->*(a.linhas) = (*m.diagnosticsModel).*(a.linhas);
      run->*(a.finalizado) = (*m.diagnosticsModel).*(a.finalizado);
      disconnect(_portas[static_cast<int>(qual)]);
    } else if (m.estatisticas) {
      run->*(a.estatisticas) = m.estatisticas;
    }
    if (m.infos) run->*(a.linhas) = *m.infos;
  }
  notifyListeners();
}

void WidgetUpdateRoute::finisihDiagnosticsModel() {
  if (_diagnosticsModel) {
    _diagnosticsModel->gatewayFinalizado = true;
    _diagnosticsModel->googleFinalizado = true;
    _diagnosticsModel->norvaleFinalizado = true;
    _diagnosticsModel->dataFinal = _servicos.agora();
  }
  notifyListeners();
}

void WidgetUpdateRoute::stopDiagnosticsModel() {
  if (!_diagnosticsModel) return;
  for (AlvoPing qual : {AlvoPing::Gateway, AlvoPing::Google, AlvoPing::Norvale}) {
    if (const auto& worker = (*_diagnosticsModel).*(alvo(qual).worker)) worker->kill();
  }
}

void WidgetUpdateRoute::clearDiagnosticsModel() {
  _diagnosticsModel.reset();
  notifyListeners();
}

void WidgetUpdateRoute::_fecharPortas() {
  for (auto& porta : _portas) disconnect(porta);
}
