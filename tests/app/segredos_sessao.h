#pragma once

// The written traces of a GUI test run, checked for the secrets the run typed: the session log
// (switched on for the whole run, under a folder of the build tree) and a request log that each
// fixture's fake web service appends to. The secrets may travel only where the service needs
// them: the advanced password in the body of its own check, the PIN nowhere.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aguardar.h"
#include "fake_web_service.h"
#include "infra/registro_log.h"

namespace segredos {

// Where a binary's run writes its traces: "<build>/tests/traces/<nome>".
inline QString pasta(const char* nome) {
  return QDir(QStringLiteral(CN_TEST_TRACE_DIR)).filePath(QString::fromLatin1(nome));
}

inline QString arquivoRequisicoes(const char* nome) { return QDir(pasta(nome)).filePath(QStringLiteral("requests.log")); }

// One line per recorded request: method, path, each header and the body.
inline void anotarRequisicoes(const char* nome, const fake::FakeWebService& servico) {
  QFile f(arquivoRequisicoes(nome));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
  for (const auto& r : servico.requests()) {
    std::string linha = r.method + " " + r.path;
    for (const auto& [k, v] : r.headers) linha += " | " + k + ": " + v;
    linha += " | body: " + r.body + "\n";
    f.write(linha.c_str());
  }
}

// Session log on from the start, in a fresh folder; the request log emptied.
class Ambiente : public ::testing::Environment {
 public:
  Ambiente(const char* nome, std::vector<std::string> pins, std::string senha)
      : _nome(nome), _pins(std::move(pins)), _senha(std::move(senha)) {}

  void SetUp() override {
    QDir(pasta(_nome)).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(pasta(_nome)));
    qputenv("XDG_DATA_HOME", QDir(pasta(_nome)).filePath(QStringLiteral("data")).toUtf8());
    RegistroLog::instancia().ativo = true;
    aguardar(RegistroLog::instancia().inicializar());
    ASSERT_TRUE(RegistroLog::instancia().aberto());
  }

  void TearDown() override {
    aguardar(RegistroLog::instancia().flush());
    const QString log = aguardar(RegistroLog::instancia().arquivoAtual());
    QFile fl(log);
    ASSERT_TRUE(fl.open(QIODevice::ReadOnly)) << log.toStdString();
    const QByteArray sessao = fl.readAll();
    EXPECT_FALSE(sessao.isEmpty());
    QFile fr(arquivoRequisicoes(_nome));
    ASSERT_TRUE(fr.open(QIODevice::ReadOnly));
    const QList<QByteArray> requisicoes = fr.readAll().split('\n');
    bool senhaEnviada = false;
    for (const std::string& pin : _pins) {
      EXPECT_FALSE(sessao.contains(pin.c_str())) << "PIN no log da sessão";
      for (const QByteArray& r : requisicoes) EXPECT_FALSE(r.contains(pin.c_str())) << "PIN numa requisição: " << r.data();
    }
    EXPECT_FALSE(sessao.contains(_senha.c_str())) << "senha no log da sessão";
    for (const QByteArray& r : requisicoes) {
      if (!r.contains(_senha.c_str())) continue;
      // Its one place: the body of the check, and nothing before it (path, headers).
      const qsizetype corpo = r.indexOf(" | body: ");
      EXPECT_TRUE(r.startsWith("POST /api/Servidor/ValidaAcessoAvancado ") && r.indexOf(_senha.c_str()) > corpo)
          << r.data();
      senhaEnviada = true;
    }
    EXPECT_TRUE(senhaEnviada) << "a corrida não enviou a senha: a verificação nada viu";
  }

 private:
  const char* _nome;
  std::vector<std::string> _pins;
  std::string _senha;
};

}  // namespace segredos
