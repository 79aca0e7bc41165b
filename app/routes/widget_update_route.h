#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/acesso.h"
#include "models/connection_model.h"
#include "models/diagnostics_model.h"
#include "updates/conexao_cloud_update.h"

class DiagnosticsWorker;
class PingRoute;

// The access app's one state object and change notifier; every screen redraws on `changed()`.
// All of its methods run on the interface thread; background workers reach it only through
// queued signals carrying copies.
class WidgetUpdateRoute : public QObject {
  Q_OBJECT
 public:
  // The ping targets of a diagnostics run.
  enum class AlvoPing { Gateway, Google, Norvale };

  // What the state calls out to. An unset one takes its default (the app's own service) where
  // there is one; with no ping workers or report builder a run starts no worker and builds no report.
  struct Servicos {
    std::function<QDateTime()> agora;
    // The removed-accesses list.
    std::function<QCoro::Task<QStringList>()> blackList;
    // The stored connection data, decrypted; throws when it is missing or cannot be read.
    std::function<QCoro::Task<ConexaoCloudUpdate>()> getConexaoCloud;
    // A ping worker of a run, not yet started (the state connects its port, then starts it).
    std::function<std::shared_ptr<DiagnosticsWorker>(AlvoPing, ComputesModel)> initComputePing;
    // Builds and sends the report of a run whose ping workers are all done.
    std::function<QCoro::Task<void>(std::shared_ptr<DiagnosticsModel>)> geraLogs;
  };

  explicit WidgetUpdateRoute(QObject* parent = nullptr);
  explicit WidgetUpdateRoute(Servicos servicos, QObject* parent = nullptr);
  ~WidgetUpdateRoute() override;

  const std::optional<Acesso>& acesso() const { return _acesso; }
  const QList<Acesso>& acessos() const { return _acessos; }
  const std::optional<QDateTime>& validade() const { return _validade; }
  // Shared with the diagnostics screens, which only read it.
  const std::shared_ptr<DiagnosticsModel>& diagnosticsModel() const { return _diagnosticsModel; }
  const ConnectionModel& connectionModel() const { return _connectionModel; }

  // Starts the link-quality worker that runs for the life of the app. Once only.
  QCoro::Task<void> setConnectionModel();
  // Starts the report of a run whose ping workers are all done, then notifies the screens.
  void notifyListeners();
  // Reloads the accesses, the selection and the validity from the stored connection data.
  // Never throws: data that cannot be read empties the list.
  QCoro::Task<void> getAcess();
  void selectAcess(std::optional<Acesso> acesso);

  // Takes the run (stage 1) and starts its three ping workers.
  QCoro::Task<void> setDiagnosticsModel(std::shared_ptr<DiagnosticsModel> run);
  // Ends the current run early: its report starts at once when it is running.
  void finisihDiagnosticsModel();
  // Kills the ping workers of the current run.
  void stopDiagnosticsModel();
  void clearDiagnosticsModel();

  // The access to select among those of one load of the connection data.
  static std::optional<Acesso> escolherAcesso(const QList<Acesso>& acessos, const std::optional<QDateTime>& validade,
                                              const QDateTime& agora);

 Q_SIGNALS:
  void changed();

 private:
  struct Alvo;
  static Alvo alvo(AlvoPing qual);

  void onConnectionMessage(const InfosConnectionModel& infos);
  void onGatewayMessage(const DiagnosticsPortMessage& mensagem);
  void onGoogleMessage(const DiagnosticsPortMessage& mensagem);
  void onNorvaleMessage(const DiagnosticsPortMessage& mensagem);
  void _tratarMensagem(AlvoPing qual, const DiagnosticsPortMessage& mensagem);
  QCoro::Task<void> _gerarRelatorio(std::shared_ptr<DiagnosticsModel> run);
  void _fecharPortas();

  Servicos _servicos;
  std::optional<Acesso> _acesso;
  QList<Acesso> _acessos;
  std::optional<QDateTime> _validade;
  std::shared_ptr<DiagnosticsModel> _diagnosticsModel;
  ConnectionModel _connectionModel;

  PingRoute* _ping = nullptr;
  // Receiving side of the three ports of the current run, by AlvoPing.
  QMetaObject::Connection _portas[3];
};
