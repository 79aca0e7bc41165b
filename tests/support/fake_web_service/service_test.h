#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

#include "aguardar.h"
#include "api/api.h"
#include "fake_web_service.h"
#include "infra/erro_app.h"
#include "scoped_env.h"

namespace fake {

// A test with its own fake web service, the app's base address pointed at it and a short
// deadline, so that a test that goes wrong fails in seconds instead of a minute.
class ServiceTest : public ::testing::Test {
 protected:
  FakeWebService servico;
  ScopedEnv url{"CLOUDNORVALE_API_URL", servico.baseUrl()};
  ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};

  void responder(const char* metodo, const char* caminho, const std::string& corpo, int status = 200,
                 const std::string& tipo = "application/json") {
    ScriptedAnswer a;
    a.status = status;
    a.contentType = tipo;
    a.body = corpo;
    servico.script(metodo, caminho, a);
  }

  // A download to a file of its own: the answer, the bytes its file holds, and whether a file
  // was left at all.
  struct Baixado {
    std::optional<RespostaHttp> resposta;
    QString naoGravado;
    QString motivo;
    QByteArray conteudo;
    bool arquivo = false;
  };
  Baixado baixar(const QString& endereco) {
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("baixado"));
    API api;
    Baixado b;
    API::Baixado baixado = aguardar(api.download(QUrl(endereco), arquivo));
    b.resposta = std::move(baixado.resposta);
    b.naoGravado = baixado.naoGravado;
    b.motivo = baixado.motivo;
    QFile f(arquivo);
    b.arquivo = f.open(QIODevice::ReadOnly);
    if (b.arquivo) b.conteudo = f.readAll();
    return b;
  }
  Baixado baixarDoServico(const std::string& caminho) {
    return baixar(QStringLiteral("http://127.0.0.1:%1").arg(servico.port()) + QString::fromStdString(caminho));
  }
};

// The error text of a task that should fail, "<sem erro>" when it ends normally.
template <typename T>
QString erroDe(QCoro::Task<T> tarefa) {
  try {
    aguardar(std::move(tarefa));
  } catch (const ErroApp& e) {
    return e.mensagem();
  }
  return QStringLiteral("<sem erro>");
}

}  // namespace fake
