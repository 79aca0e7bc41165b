/*
 * Looks up two clients in the installed-products list through one shared search that takes the
 * first entry whose upper-cased display name matches and whose required field is not empty. One
 * route stores the found install folder as a setting and the other only reports whether the
 * product is there. Busca::falhou tells a failed listing apart from a list with no match.
 */
#include "routes/client_probe_routes.h"

#include "routes/local_store_route.h"

namespace {

using Entrada = InstalledProducts::Entrada;

struct Busca {
  bool falhou = false;
  std::optional<QString> resposta;  // the qualifying entry's answer; none when no entry qualifies
};

// The first entry whose upper-cased DisplayName holds `nome` and whose `exigido` value is not
// empty gives its `resposta` value.
Busca procurar(const InstalledProducts& produtos, QLatin1String nome, QString Entrada::*exigido,
               QString Entrada::*resposta) {
  const auto entradas = produtos.entradas();
  // No list at all is a failure; a list with no match instead returns the default Busca, with
  // falhou false and no answer.
  if (!entradas) return {true, std::nullopt};
  for (const Entrada& e : *entradas) {
    if (e.displayName.toUpper().contains(nome) && !(e.*exigido).isEmpty()) return {false, e.*resposta};
  }
  return {};
}

}  // namespace

TesselinkRoute::TesselinkRoute(InstalledProducts& produtos, SecureStore& store) : _produtos(produtos), _store(store) {}

QCoro::Task<bool> TesselinkRoute::processRun() {
  const Busca busca = procurar(_produtos, QLatin1String("TESSELINK"), &Entrada::uninstallString,
                               &Entrada::installLocation);
  try {
    if (busca.falhou) {
      const QString chave = QString::fromUtf8(SecureStore::kDirectoryTesselink);
      co_await _store.remove(chave);
      co_return false;
    }
    if (!busca.resposta) co_return false;
    // Trims first and then strips every double quote, so "\"/opt/x\" " becomes /opt/x.
    const QString pasta = busca.resposta->trimmed().remove(QLatin1Char('"'));
    if (!pasta.isEmpty()) {
      LocalStoreRoute local(_store);
      co_await local.setDirectoryTesselink(pasta);
    }
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

SpoolhavenClientRoute::SpoolhavenClientRoute(InstalledProducts& produtos) : _produtos(produtos) {}

QCoro::Task<bool> SpoolhavenClientRoute::processRun() {
  const Busca busca =
      procurar(_produtos, QLatin1String("SPOOLHAVEN"), &Entrada::installSource, &Entrada::installSource);
  // The required and answered fields are both InstallSource, so a found entry already has it
  // non-empty; trimming also rejects a value made only of spaces.
  co_return busca.resposta && !busca.resposta->trimmed().isEmpty();
}
