// How a fake web service answers the access validations ("VerificarConexaoCloud") of each token:
// in the order scripted for it, then accepting once that list is used up. An accepted validation
// gets a fresh copy of the connection data (its account "fresca-<token>") encrypted with the
// validator sent. Answers come on the service's threads. Needs the fake web service's headers.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "cifrar_conexao.h"
#include "fake_web_service.h"

enum class Resposta { Aceita, Recusa, Quebrada };

class RoteiroDeValidacao {
 public:
  explicit RoteiroDeValidacao(std::map<QString, std::deque<Resposta>> inicial = {}) : _roteiro(std::move(inicial)) {}

  void roteiro(const QString& token, std::deque<Resposta> respostas) {
    std::lock_guard trava(_mutex);
    _roteiro[token] = std::move(respostas);
  }

  // The answer to `r` when it is a validation; none for any other request.
  std::optional<fake::ScriptedAnswer> responder(const fake::RecordedRequest& r) {
    if (r.path != "/api/Servidor/VerificarConexaoCloud") return std::nullopt;
    const QJsonObject pedido = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    const QString token = pedido.value("Token").toString();
    Resposta resposta = Resposta::Aceita;
    {
      std::lock_guard trava(_mutex);
      auto& fila = _roteiro[token];
      if (!fila.empty()) {
        resposta = fila.front();
        fila.pop_front();
      }
    }
    fake::ScriptedAnswer a;
    switch (resposta) {
      case Resposta::Aceita:
        a.body = QJsonDocument(QJsonObject{{"sucesso", true},
                                           {"objeto", cifrarConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(),
                                                                                        QStringLiteral("fresca-") + token),
                                                                    pedido.value("Validador").toString())}})
                     .toJson(QJsonDocument::Compact)
                     .toStdString();
        break;
      case Resposta::Recusa: a.body = R"({"sucesso":false,"mensagem":"Acesso negado"})"; break;
      case Resposta::Quebrada: a.body = "<html>erro</html>"; break;
    }
    return a;
  }

 private:
  std::mutex _mutex;
  std::map<QString, std::deque<Resposta>> _roteiro;
};
