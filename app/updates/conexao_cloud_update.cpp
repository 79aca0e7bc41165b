#include "updates/conexao_cloud_update.h"

#include "infra/erro_app.h"

ConexaoCloudUpdate ConexaoCloudUpdate::fromJson(const LeituraJson::Json& json) {
  const auto& obj = LeituraJson::objeto(json, "ConexaoCloudUpdate");
  ConexaoCloudUpdate c;
  c.validade = LeituraJson::dataHora(obj, "Validade");
  c.acessos = LeituraJson::listaDeObjetos<Acesso>(obj, "Acessos", &Acesso::fromJson);
  return c;
}

ConexaoCloudUpdate ConexaoCloudUpdate::fromJsonText(const QByteArray& texto) {
  LeituraJson::Json json =
      LeituraJson::Json::parse(texto.constBegin(), texto.constEnd(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw ErroApp(QStringLiteral("Dados de conexão não são um JSON válido"));
  return fromJson(json);
}
