// The signature check over envelopes that are not one whole envelope ending at the file's end:
// cut short, padded, doubled, BER (as a streaming signer writes it) and DER.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/openssl_signature_verifier.h"
#include "signing_fixture.h"

using fake::TestCertificate;
using Falha = SignatureVerifier::Verificacao::Falha;

namespace {

// A test CA and a code-signing signer issued by it.
struct Certificados {
  TestCertificate ca{"CloudNorvale Test CA"};
  TestCertificate assinante{"CloudNorvale Test Signer", ca, TestCertificate::Uso::Codigo};
};

// Built on first use and shared by every case of the first test.
Certificados& certificados() {
  static Certificados c;
  return c;
}

// Long enough for the streaming signer to cut it in pieces.
const std::string kPrograma = "#!/bin/sh\nexit 0\n#" + std::string(10000, 'x') + "\n";

// Drops the last `bytes` bytes. `bytes` must not exceed the envelope's size.
std::string cortado(const std::string& envelope, size_t bytes) { return envelope.substr(0, envelope.size() - bytes); }
// `trecho` put in before the envelope's last `antesDoFim` bytes.
std::string inserido(const std::string& envelope, size_t antesDoFim, const std::string& trecho) {
  std::string r = envelope;
  r.insert(r.size() - antesDoFim, trecho);
  return r;
}

TEST(EnvelopeInteiro, OnlyOneWholeEnvelopeEndingAtTheFilesEndGivesItsProgram) {
  Certificados& c = certificados();
  // assinarEmPedacos gives the streamed BER form, and assinar gives DER.
  const std::string ber = fake::assinarEmPedacos(c.assinante, kPrograma);
  const std::string der = fake::assinar(c.assinante, kPrograma);
  // The streamed envelope ends with the end-of-contents marks of the SignedData, its [0] and the
  // ContentInfo.
  ASSERT_EQ(ber.substr(ber.size() - 6), std::string(6, '\0'));
  // An ASN.1 NULL element: tag 05 with length 0.
  const std::string nulo("\x05\x00", 2);
  struct Caso {
    const char* nome;
    std::string envelope;
    bool aceito;
  };
  const Caso casos[] = {
      {"BER, whole", ber, true},
      {"BER, last byte cut", cortado(ber, 1), false},
      {"BER, last 2 bytes cut (the ContentInfo's mark)", cortado(ber, 2), false},
      {"BER, last 3 bytes cut", cortado(ber, 3), false},
      {"BER, last 4 bytes cut (the [0]'s mark too)", cortado(ber, 4), false},
      {"BER, last 6 bytes cut (the SignedData's mark too)", cortado(ber, 6), false},
      {"BER, 4 bytes of junk after it", ber + "JUNK", false},
      {"BER, one more end-of-contents mark", ber + std::string(2, '\0'), false},
      {"BER, twice", ber + ber, false},
      {"BER, an element after the SignedData inside its [0]", inserido(ber, 4, nulo), false},
      {"BER, an element after the [0] inside the ContentInfo", inserido(ber, 2, nulo), false},
      {"DER, whole", der, true},
      {"DER, last byte cut", cortado(der, 1), false},
      {"DER, 4 bytes of junk after it", der + "JUNK", false},
      {"DER, 2 zero bytes after it", der + std::string(2, '\0'), false},
      {"DER, twice", der + der, false},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The verifier trusts only this CA, written as PEM.
  const QString ancoras = dir.filePath(QStringLiteral("anchors.pem"));
  {
    QFile f(ancoras);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(c.ca.pem()));
  }
  const OpenSslSignatureVerifier verificador(ancoras);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const QString envelope = dir.filePath(QStringLiteral("envelope"));
    const QString programa = dir.filePath(QStringLiteral("programa"));
    // Removed before each case, so the exists() check below reflects only this case's outcome.
    QFile::remove(programa);
    {
      QFile f(envelope);
      // Truncate keeps a shorter envelope from carrying over the tail of a longer earlier one.
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(caso.envelope.data(), static_cast<qint64>(caso.envelope.size())),
                static_cast<qint64>(caso.envelope.size()));
    }
    const SignatureVerifier::Verificacao v = verificador.verificarArquivo(envelope, programa);
    // A refused envelope is always reported as a signature failure. motivo is printed when the
    // check fails.
    EXPECT_EQ(v.falha, caso.aceito ? Falha::nenhuma : Falha::assinatura) << v.motivo.toStdString();
    QFile escrito(programa);
    // A program file is written only when the envelope is accepted.
    EXPECT_EQ(escrito.exists(), caso.aceito);
    if (caso.aceito && escrito.open(QIODevice::ReadOnly)) {
      EXPECT_EQ(escrito.readAll().toStdString(), kPrograma);
    }

    // The check of an envelope held in memory reads it the same way.
    const SignatureVerifier::Resultado r = verificador.verificar(QByteArray::fromStdString(caso.envelope));
    // The in-memory check must agree with the file check on every case.
    EXPECT_EQ(r.conteudo.has_value(), caso.aceito) << r.motivo.toStdString();
  }
}

}  // namespace

namespace {

// What a signer's certificate allows, and when: only one that may sign code, within its dates,
// gives its program; the others are refused with what is wrong with them.
TEST(AssinanteDoEnvelope, OnlyASignerThatMaySignNowGivesItsProgram) {
  // A CA of this test alone. The signer that sits alongside it in certificados() is not used here.
  const TestCertificate ca("CloudNorvale Test CA");
  using Uso = TestCertificate::Uso;
  struct Caso {
    const char* nome;
    TestCertificate assinante;
    const char* motivo;  // nullptr: accepted
  };
  // The extra arguments set the signer's validity window and key usage, as each case name says.
  // Key encipherment or non-repudiation alone is refused whether or not the extension is marked
  // critical.
  const Caso casos[] = {
      {"may sign", {"Signer", ca, Uso::Codigo}, nullptr},
      {"signs and encrypts", {"Signer", ca, Uso::Codigo, -1, 30, "critical,digitalSignature,keyEncipherment"}, nullptr},
      {"key encipherment only", {"Signer", ca, Uso::Codigo, -1, 30, "critical,keyEncipherment"},
       "certificado não serve para assinar programas"},
      {"key encipherment only, not critical", {"Signer", ca, Uso::Codigo, -1, 30, "keyEncipherment"},
       "certificado não serve para assinar programas"},
      {"non-repudiation only", {"Signer", ca, Uso::Codigo, -1, 30, "critical,nonRepudiation"},
       "certificado não serve para assinar programas"},
      {"expired", {"Signer", ca, Uso::Codigo, -30, -1}, "certificado do assinante expirado"},
      {"not yet valid", {"Signer", ca, Uso::Codigo, 2, 30}, "certificado do assinante ainda não válido"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString ancoras = dir.filePath(QStringLiteral("anchors.pem"));
  {
    QFile f(ancoras);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(ca.pem()));
  }
  const OpenSslSignatureVerifier verificador(ancoras);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::string envelope = fake::assinar(caso.assinante, kPrograma);
    const SignatureVerifier::Resultado r = verificador.verificar(QByteArray::fromStdString(envelope));
    EXPECT_EQ(r.conteudo.has_value(), caso.motivo == nullptr) << r.motivo.toStdString();
    if (caso.motivo != nullptr) {
      // The in-memory reason starts with the expected text.
      EXPECT_TRUE(r.motivo.startsWith(QString::fromUtf8(caso.motivo))) << r.motivo.toStdString();
    }

    // The check of the envelope in a file refuses it alike and leaves no program.
    const QString arquivo = dir.filePath(QStringLiteral("envelope"));
    const QString programa = dir.filePath(QStringLiteral("programa"));
    {
      QFile f(arquivo);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(envelope.data(), static_cast<qint64>(envelope.size()));
    }
    // Removed first, so a refused envelope is shown to leave no program file.
    QFile::remove(programa);
    const SignatureVerifier::Verificacao v = verificador.verificarArquivo(arquivo, programa);
    EXPECT_EQ(v.falha, caso.motivo == nullptr ? Falha::nenhuma : Falha::assinatura) << v.motivo.toStdString();
    if (caso.motivo != nullptr) {
      // Only contains is checked for the file's reason, since it need not start with the expected
      // text.
      EXPECT_TRUE(v.motivo.contains(QString::fromUtf8(caso.motivo))) << v.motivo.toStdString();
    }
    EXPECT_EQ(QFile::exists(programa), caso.motivo == nullptr);
  }
}

}  // namespace
