/*
 * Builds an access from its JSON object through LeituraJson, and lets a fresh list of accesses
 * reuse the unchanged ones already held.
 */
#include "models/acesso.h"

Acesso Acesso::fromJson(const LeituraJson::Json& json) {
  const auto& obj = LeituraJson::objeto(json, "Acessos");
  Acesso a;
  a.id = LeituraJson::texto(obj, "Id");
  a.selecionado = LeituraJson::booleano(obj, "Selecionado");
  a.nomeUsuario = LeituraJson::texto(obj, "NomeUsuario");
  a.documento = LeituraJson::texto(obj, "Documento");
  a.conta = LeituraJson::texto(obj, "Conta");
  a.fantasia = LeituraJson::texto(obj, "Fantasia");
  a.chaves = Chaves::fromJson(LeituraJson::objetoObrigatorio(obj, "Chaves"));
  a.credenciais = Credenciais::fromJson(LeituraJson::objetoObrigatorio(obj, "Credenciais"));
  a.aplicacoes = LeituraJson::listaDeObjetos<Aplicacao>(obj, "Aplicacoes", &Aplicacao::fromJson);
  a.tecnologia = LeituraJson::inteiro(obj, "Tecnologia");
  return a;
}

QList<Acesso> Acesso::reaproveitar(QList<Acesso> novos, const QList<Acesso>& anteriores) {
  for (Acesso& novo : novos) {
    for (const Acesso& anterior : anteriores) {
      if (anterior == novo) {
        // The defaulted operator== compares every field, so only a fully unchanged access is
        // swapped; the copy then shares Qt's implicitly shared texts and lists with the held one.
        novo = anterior;
        break;
      }
    }
  }
  return novos;
}
