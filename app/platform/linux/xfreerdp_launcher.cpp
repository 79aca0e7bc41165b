/*
 * Opens a Remote Desktop connection file in the client program, handing it the stored credential
 * of the file's server when there is one. abrir reads the file's text, takes its "full address",
 * and looks up "TERMSRV/" plus that address in the credential store, then the same without the
 * port. A credential adds user and domain options, and its password is sent on standard input. The
 * runner then waits for the client. A failure status soon after the start is turned into
 * FalhaAoAbrir, whose one-line reason motivoDaFalha builds with the password masked.
 */
#include "platform/linux/xfreerdp_launcher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "infra/registro_log.h"
#include "infra/settings.h"

namespace {

// A reason longer than this is cut: it is shown in one line of a dialog.
constexpr qsizetype kTamanhoMotivo = 200;

// A connection file is small; anything bigger is not read for its address.
constexpr qint64 kTamanhoMaximo = 1024 * 1024;

// Reads at most kTamanhoMaximo bytes. Text that starts with the UTF-16LE byte-order mark is
// decoded as UTF-16LE, anything else as UTF-8. A file that cannot be opened gives empty text, in
// which no address is found.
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
  // "srv.local:3389" gives "srv.local". An address with brackets or a second colon, such as
  // "[::1]:3389" or "fe80::1", does not match and is returned unchanged, as is "srv" with no port.
  static const QRegularExpression porta(QStringLiteral("^([^:\\[\\]]+):\\d+$"));
  const auto m = porta.match(endereco);
  return m.hasMatch() ? m.captured(1) : endereco;
}

}  // namespace

// Both are held by reference, so the runner and the store must outlive the launcher.
XfreerdpLauncher::XfreerdpLauncher(ProcessRunner& runner, CredentialStore& store) : _runner(runner), _store(store) {}

// "xfreerdp" unless the setting names another program.
QString XfreerdpLauncher::programa() { return Settings::value("CLOUDNORVALE_RDP_CLIENT", "xfreerdp"); }

// Split at single spaces with empty parts dropped: "/f  /cert:ignore" gives two options, and no
// option can hold a space.
QStringList XfreerdpLauncher::opcoes() {
  return Settings::value("CLOUDNORVALE_RDP_CLIENT_ARGS", "").split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// With MultilineOption, ^ and $ match at each line, so the first matching line of the file wins.
// For "Full Address:s:srv:3389\r" the capture "srv:3389\r" is trimmed to "srv:3389". A blank value
// gives none.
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
  // Splits at the first backslash: "CORP\ana" gives "/u:ana" and "/d:CORP", while "ana" gives only
  // "/u:ana".
  const qsizetype barra = usuario.indexOf(QLatin1Char('\\'));
  if (barra < 0) return {QStringLiteral("/u:") + usuario};
  return {QStringLiteral("/u:") + usuario.mid(barra + 1), QStringLiteral("/d:") + usuario.left(barra)};
}

QString XfreerdpLauncher::motivoDaFalha(const QByteArray& erros, int codigoSaida, const QString& senha) {
  // xfreerdp's log lines: "[time] [pid:tid] [LEVEL][module] - function:text".
  static const QRegularExpression erroDeConexao(QStringLiteral("\\bERRCONNECT_[A-Z0-9_]+"));
  static const QRegularExpression linhaDeErro(QStringLiteral("\\[(?:ERROR|FATAL)\\]\\[[^\\]]*\\]\\s*-\\s*(.*)$"));
  QString motivo;
  QString ultimoErro;
  QString ultima;
  for (QString linha : QString::fromUtf8(erros).split(QLatin1Char('\n'))) {
    linha = linha.trimmed();
    if (linha.isEmpty()) continue;
    // The first ERRCONNECT_ name in the tail is kept, while the last error line's text and the
    // last non-empty line keep being replaced.
    if (motivo.isEmpty()) {
      const auto m = erroDeConexao.match(linha);
      if (m.hasMatch()) motivo = m.captured(0);
    }
    const auto e = linhaDeErro.match(linha);
    if (e.hasMatch() && !e.captured(1).trimmed().isEmpty()) ultimoErro = e.captured(1).trimmed();
    ultima = linha;
  }
  if (motivo.isEmpty()) motivo = !ultimoErro.isEmpty() ? ultimoErro : ultima;
  QString limpo;
  // Characters that are not printable become spaces, so that the reason stays on one line.
  for (const QChar c : motivo) limpo += c.isPrint() ? c : QLatin1Char(' ');
  if (!senha.isEmpty()) limpo.replace(senha, QString::fromLatin1(MascaraSegredos::kMascara));
  // For example, a 300-character reason becomes its first 199 characters plus "…", 200 in all.
  if (limpo.size() > kTamanhoMotivo) limpo = limpo.left(kTamanhoMotivo - 1) + QChar(0x2026);
  const QString codigo = QStringLiteral("código %1").arg(codigoSaida);
  // An empty reason with exit code 1 gives "o cliente terminou com o código 1". A name such as
  // "ERRCONNECT_X" with code 5 gives "ERRCONNECT_X (código 5)".
  return limpo.isEmpty() ? QStringLiteral("o cliente terminou com o ") + codigo : limpo + QStringLiteral(" (") + codigo + QLatin1Char(')');
}

QCoro::Task<bool> XfreerdpLauncher::abrir(QString arquivo) {
  // The file comes first, then the options from the settings, then any credential options.
  QStringList argumentos{arquivo};
  argumentos += opcoes();
  QByteArray entrada;
  QString senha;

  const std::optional<QString> endereco = enderecoDoArquivo(lerTexto(arquivo));
  if (endereco) {
    std::optional<CredentialStore::Credencial> credencial;
    try {
      // For "srv:3389", "TERMSRV/srv:3389" is read first and then "TERMSRV/srv". An address
      // without a port is read only once.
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
      // Kept only so that motivoDaFalha can mask the password in the reason it shows.
      senha = credencial->segredo;
    }
  }

  const QString cliente = programa();
  QElapsedTimer desdeOInicio;
  // Timed from just before the start, so the start itself counts toward kPrazoDeFalhaSegundos.
  desdeOInicio.start();
  const ProcessRunner::Resultado r = co_await _runner.run(cliente, argumentos, QString(), entrada);
  // Exit code 2 after 3 s throws, while the same exit after 20 s falls through and returns true. A
  // crash makes terminou false, so it returns false and never throws.
  if (r.iniciou && r.terminou && r.codigoSaida != 0 && desdeOInicio.elapsed() < kPrazoDeFalhaSegundos * 1000) {
    const QString motivo = motivoDaFalha(r.fimDosErros, r.codigoSaida, senha);
    RegistroLog::instancia().info(QStringLiteral("Aplicativo não abriu"), DadosLog{{QStringLiteral("motivo"), motivo}});
    throw FalhaAoAbrir(motivo);
  }
  // True for any end of its own after a start, whatever the exit code, once the early-failure case
  // has thrown.
  co_return r.iniciou && r.terminou;
}
