/*
 * Answers whether the stored connection data is still usable offline: the network time is read
 * first, then the data, and the gap between them is judged in whole hours.
 */
#include "routes/validity_route.h"

#include "infra/erro_app.h"
#include "routes/cryptography_route.h"

ValidityRoute::ValidityRoute()
    : ValidityRoute(std::make_shared<SntpClient>(), []() -> QCoro::Task<ConexaoCloudUpdate> {
        // Named: the route must outlive its coroutine, which reads the store after it suspends.
        CryptographyRoute rota;
        co_return co_await rota.getConexaoCloud();
      }) {}

ValidityRoute::ValidityRoute(std::shared_ptr<RelogioRede> relogio, LeitorConexao conexao)
    : _relogio(std::move(relogio)), _conexao(std::move(conexao)) {}

bool ValidityRoute::dentroDoPrazo(const QDateTime& agoraRede, const QDateTime& validade) {
  constexpr qint64 kHoraMs = 3600LL * 1000;
  // Example: Validade 10:00 and network time 10:59 the next day give 24 hours 59 minutes,
  // truncated to 24, so true; at 11:00 the count is 25, so false.
  return validade.msecsTo(agoraRede) / kHoraMs <= 24;
}

QCoro::Task<bool> ValidityRoute::verify() {
  const QDateTime agoraRede = co_await _relogio->agora();
  const ConexaoCloudUpdate dados = co_await _conexao();
  if (!dados.validade) throw ErroApp(QStringLiteral("Dados de conexão sem validade"));
  co_return dentroDoPrazo(agoraRede, *dados.validade);
}
