#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>
#include <utility>

// One link-quality report: the pings of the last 15 minutes.
struct InfosConnectionModel {
  // Answered pings / counted pings x 100; 0 when nothing was counted.
  double taxaSucesso = 0.0;
  // Mean latency in ms of the answered pings (integer division); 0 when none answered.
  int mediaLatencia = 0;
  // Class 1 (worst) to 4 (best) and its label.
  std::pair<int, QString> qualidade;

  bool operator==(const InfosConnectionModel&) const = default;
};

// The latest link-quality report held by the app-wide state; none before the first one.
struct ConnectionModel {
  std::optional<InfosConnectionModel> infos;
};

// One counted line of `ping`, kept only inside the link-quality worker.
struct PingComputeResultModel {
  // Local time at which the line was read.
  QDateTime data;
  // Latency in ms; none for a lost ping.
  std::optional<int> latencia;
};

// What the link-quality worker starts with. Its reports go out through the worker's queued
// signal, the sending side of the state's port.
struct ComputesConnectionModel {
  // Host pinged: the public host address of the settings.
  QString endereco;
  // The `ping` program; another path only in tests.
  QString programa = QStringLiteral("ping");
};

Q_DECLARE_METATYPE(InfosConnectionModel)
