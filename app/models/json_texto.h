#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// QString values as JSON strings of request bodies.
namespace JsonTexto {
inline nlohmann::ordered_json de(const QString& texto) { return texto.toStdString(); }
inline nlohmann::ordered_json lista(const QStringList& textos) {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const QString& t : textos) lista.push_back(t.toStdString());
  return lista;
}
}  // namespace JsonTexto
