#include "updates/conexao_cloud_update.h"

#include "api/json_limitado.h"
#include "infra/erro_app.h"

ConexaoCloudUpdate ConexaoCloudUpdate::fromJson(const LeituraJson::Json& json) {
  const auto& obj = LeituraJson::objeto(json, "ConexaoCloudUpdate");
  ConexaoCloudUpdate c;
  c.validade = LeituraJson::dataHora(obj, "Validade");
  c.acessos = LeituraJson::listaDeObjetos<Acesso>(obj, "Acessos", &Acesso::fromJson);
  return c;
}

ConexaoCloudUpdate ConexaoCloudUpdate::fromJsonText(const QByteArray& texto) {
  // The data came inside an answer, so the bounds of an answer hold for it as well.
  const std::optional<LeituraJson::Json> json =
      texto.size() > JsonLimitado::kTamanhoMaximo
          ? std::nullopt
          : JsonLimitado::ler(std::string_view(texto.constData(), static_cast<std::size_t>(texto.size())));
  if (!json) throw ErroApp(QStringLiteral("Dados de conexão não são um JSON válido"));
  return fromJson(*json);
}
