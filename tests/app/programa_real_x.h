// The real `cloudnorvale` on an X server of the test's own, with the device's connection data in
// the session's real keyring (as a registration leaves it) and the fake web service confirming
// that data at start-up. Run under scripts/with-session.sh. Include it after the Qt headers.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <string>

#include "fake_web_service.h"
#include "programa_real.h"
#include "servidor_x.h"

namespace teste_x {

// The service's confirmation of the start-up check: `claro` encrypted with the validator sent.
inline std::optional<fake::ScriptedAnswer> confirmarConexao(const fake::RecordedRequest& r, const std::string& claro) {
  if (r.path != "/api/Servidor/VerificarConexaoCloud") return std::nullopt;
  const auto corpo = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
  const std::string cifra = fake::encryptConnectionData(claro, corpo.value("Validador").toString().toStdString());
  fake::ScriptedAnswer a;
  a.body = QJsonDocument(QJsonObject{{"sucesso", true}, {"mensagem", "Acesso liberado"},
                                     {"objeto", QString::fromStdString(cifra)}})
               .toJson(QJsonDocument::Compact)
               .toStdString();
  return a;
}

// The program itself on the test's X server, every address on loopback; ended (before its X server
// goes) with the object.
class ProgramaReal : public ::ProgramaReal {
 public:
  bool iniciar(const ServidorX& x, const std::string& urlServico, quint16 portaNtp) {
    QProcessEnvironment extras;
    extras.insert(QStringLiteral("DISPLAY"), x.nome());
    extras.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(portaNtp));
    return ::ProgramaReal::iniciar(urlServico, extras, {.acessivel = false, .comLog = false});
  }
};

}  // namespace teste_x
