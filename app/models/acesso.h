#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "models/aplicacao.h"
#include "models/chaves.h"
#include "models/credenciais.h"
#include "models/leitura_json.h"

// One access of the connection data: a company, its credentials and its remote applications.
struct Acesso {
  // A text, also when it holds digits.
  std::optional<QString> id;
  // The service's choice of the access to select.
  std::optional<bool> selecionado;
  std::optional<QString> nomeUsuario;
  // CNPJ or CPF, unformatted.
  std::optional<QString> documento;
  std::optional<QString> conta;
  std::optional<QString> fantasia;
  Chaves chaves;
  Credenciais credenciais;
  std::optional<QList<Aplicacao>> aplicacoes;
  std::optional<int> tecnologia;

  // Tecnologia 0 starts the applications through Remote Desktop; any other value, or none,
  // through the Quorix client.
  static constexpr int kTecnologiaRemoteDesktop = 0;
  bool usaRemoteDesktop() const { return tecnologia == kTecnologiaRemoteDesktop; }

  // "Chaves" and "Credenciais" must be objects; a missing or null one fails the read.
  static Acesso fromJson(const LeituraJson::Json& json);

  bool operator==(const Acesso&) const = default;

  // `novos` with each access equal to one of `anteriores` (same id, same content) replaced by that
  // one: a fresh read of unchanged data then shares its texts and lists with what is held, so a
  // screen's comparison of the two ends at the first shared list, and what the fresh copy held
  // goes where it is dropped. Costs a comparison of the data; meant off the interface thread.
  static QList<Acesso> reaproveitar(QList<Acesso> novos, const QList<Acesso>& anteriores);
};
