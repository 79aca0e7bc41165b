// A self-signed certificate for 127.0.0.1 and its key, made by the openssl command, in a folder of their own
// that lasts as long as this (the test's other files may go there too).
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct CertificadoLocal {
  QTemporaryDir pasta;
  QString cert = pasta.filePath(QStringLiteral("cert.pem"));
  QString chave = pasta.filePath(QStringLiteral("key.pem"));

  // Makes them; a fatal failure when it cannot (call it inside ASSERT_NO_FATAL_FAILURE).
  void criar() {
    ASSERT_TRUE(pasta.isValid());
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), chave, QStringLiteral("-out"), cert,
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  }
};
