/*
 * Reads the offered version's number and download link as text, after checking that the value is
 * an object.
 */
#include "updates/arquivo_versao.h"

#include "models/leitura_json.h"

ArquivoVersao ArquivoVersao::fromJson(const nlohmann::ordered_json& json) {
  LeituraJson::objeto(json, "objeto");
  ArquivoVersao r;
  r.numeroVersao = LeituraJson::texto(json, "numeroVersao");
  r.urlDownload = LeituraJson::texto(json, "urlDownload");
  return r;
}
