#include "platform/linux/xfreerdp_launcher.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "infra/settings.h"

namespace {

// A connection file is small; anything bigger is not read for its address.
constexpr qint64 kTamanhoMaximo = 1024 * 1024;

QString lerTexto(const QString& arquivo) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.read(kTamanhoMaximo);
  if (!bytes.startsWith("\xFF\xFE")) return QString::fromUtf8(bytes);
  QStringDecoder utf16(QStringDecoder::Utf16LE);  // drops the byte-order mark
  return utf16.decode(bytes);
}

// The server's name as the credential target knows it: without a trailing ":port".
QString semPorta(const QString& endereco) {
  static const QRegularExpression porta(QStringLiteral("^([^:\\[\\]]+):\\d+$"));
  const auto m = porta.match(endereco);
  return m.hasMatch() ? m.captured(1) : endereco;
}

}  // namespace

XfreerdpLauncher::XfreerdpLauncher(ProcessRunner& runner, CredentialStore& store) : _runner(runner), _store(store) {}

QString XfreerdpLauncher::programa() { return Settings::value("CLOUDNORVALE_RDP_CLIENT", "xfreerdp"); }

QStringList XfreerdpLauncher::opcoes() {
  return Settings::value("CLOUDNORVALE_RDP_CLIENT_ARGS", "").split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::optional<QString> XfreerdpLauncher::enderecoDoArquivo(const QString& texto) {
  static const QRegularExpression linha(QStringLiteral("^\\s*full address\\s*:\\s*s\\s*:(.*)$"),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::MultilineOption);
  const auto m = linha.match(texto);
  if (!m.hasMatch()) return std::nullopt;
  const QString endereco = m.captured(1).trimmed();
  if (endereco.isEmpty()) return std::nullopt;
  return endereco;
}

QStringList XfreerdpLauncher::argumentosDeUsuario(const QString& usuario) {
  const qsizetype barra = usuario.indexOf(QLatin1Char('\\'));
  if (barra < 0) return {QStringLiteral("/u:") + usuario};
  return {QStringLiteral("/u:") + usuario.mid(barra + 1), QStringLiteral("/d:") + usuario.left(barra)};
}

QCoro::Task<bool> XfreerdpLauncher::abrir(QString arquivo) {
  QStringList argumentos{arquivo};
  argumentos += opcoes();
  QByteArray entrada;

  const std::optional<QString> endereco = enderecoDoArquivo(lerTexto(arquivo));
  if (endereco) {
    std::optional<CredentialStore::Credencial> credencial;
    try {
      const QString alvo = QStringLiteral("TERMSRV/") + *endereco;
      credencial = co_await _store.read(alvo);
      const QString alvoSemPorta = QStringLiteral("TERMSRV/") + semPorta(*endereco);
      if (!credencial && alvoSemPorta != alvo) credencial = co_await _store.read(alvoSemPorta);
    } catch (const std::exception& e) {
      // Without the credential the client asks the user to log on.
      RegistroLog::instancia().erro(QStringLiteral("Credencial do acesso não lida"), textoDoErro(e), stackDoErro(e));
    }
    if (credencial) {
      argumentos += argumentosDeUsuario(credencial->usuario);
      argumentos << QStringLiteral("/from-stdin:force");
      entrada = credencial->segredo.toUtf8() + '\n';
    }
  }

  const QString cliente = programa();
  const ProcessRunner::Resultado r = co_await _runner.run(cliente, argumentos, QString(), entrada);
  co_return r.iniciou && r.terminou;
}
