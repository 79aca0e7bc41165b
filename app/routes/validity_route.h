#pragma once

#include <QDateTime>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "routes/sntp_client.h"
#include "updates/conexao_cloud_update.h"

// The offline grace period of the stored connection data: it stays usable while it is less
// than 25 hours old by the network's clock (the local clock could be set back to stretch it).
class ValidityRoute {
 public:
  using LeitorConexao = std::function<QCoro::Task<ConexaoCloudUpdate>()>;

  // The SNTP server of the settings and the stored connection data when not given.
  ValidityRoute();
  ValidityRoute(std::shared_ptr<RelogioRede> relogio, LeitorConexao conexao);

  // Whether the stored data is within its grace period. Fails (throws ErroApp) with no network
  // time, no stored data or no "Validade"; it never answers true without a network time.
  QCoro::Task<bool> verify();

  // Network time minus Validade in whole hours, truncated toward zero, is at most 24. Data
  // dated in the future counts as valid.
  static bool dentroDoPrazo(const QDateTime& agoraRede, const QDateTime& validade);

 private:
  std::shared_ptr<RelogioRede> _relogio;
  LeitorConexao _conexao;
};
