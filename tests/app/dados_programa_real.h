// What the fake web service gives the real program in tests of its screens: the device's
// connection data with one RDP access of `aplicativos` applications ("Aplicativo 0", ...), and a
// remote-support list of `analistas` analysts ("Analista 0", ...).
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>

// `completos` gives each application its id, icon and a connection text of a real file's length.
inline QByteArray dadosConexao(int aplicativos, bool completos = false) {
  QJsonArray apps;
  for (int i = 0; i < aplicativos; ++i) {
    if (completos) {
      apps.append(QJsonObject{{"Id", i},
                              {"Nome", QStringLiteral("Aplicativo %1").arg(i)},
                              {"Icone", ""},
                              {"Conexao", QStringLiteral("address:s:10.10.%1.%2:1").arg(i / 256).arg(i % 256)}});
    } else {
      apps.append(QJsonObject{{"Nome", QStringLiteral("Aplicativo %1").arg(i)},
                              {"Conexao", QStringLiteral("conexao-%1").arg(i)}});
    }
  }
  QJsonArray acessos{QJsonObject{{"Id", "1"},
                                 {"Selecionado", true},
                                 {"NomeUsuario", "usuario"},
                                 {"Fantasia", "Cliente"},
                                 {"Documento", "11222333000181"},
                                 {"Conta", "conta-1"},
                                 {"Chaves", QJsonObject{{"Token", "token-local"}}},
                                 {"Credenciais", QJsonObject{{"Endereco", "127.0.0.1"}, {"Dominio", ""},
                                                             {"Usuario", "usuario"}, {"Senha", "senha-local"},
                                                             {"PortaExterna", 3389}}},
                                 {"Aplicacoes", apps},
                                 {"Tecnologia", 0}}};
  const QString validade = QDateTime::currentDateTime().addDays(30).toString(Qt::ISODate);
  return QJsonDocument(QJsonObject{{"Validade", validade}, {"Acessos", acessos}}).toJson(QJsonDocument::Compact);
}

inline std::string listaDeSuporte(int analistas) {
  std::string t = R"({"sucesso":true,"mensagem":"","objeto":[)";
  for (int i = 0; i < analistas; ++i) {
    if (i) t += ',';
    t += R"({"usuario":"Analista )" + std::to_string(i) + R"(","linkArquivo":"http://127.0.0.1:9/c"})";
  }
  return t + "]}";
}
