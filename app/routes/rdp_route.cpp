/*
 * Writes a Remote Desktop connection file into a fresh private sub-folder, opens it with the
 * client launcher, waits for the client and removes the file with its folder. processRun chains
 * createFile and runFile, and nomeArquivo and conteudoArquivo give the file's name and bytes.
 */
#include "routes/rdp_route.h"

#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "platform/private_folder.h"

RDPRoute::RDPRoute(RdpLauncher& launcher) : _launcher(launcher) {}

QString RDPRoute::nomeArquivo(const Aplicacao& aplicacao) {
  // Example: Nome "Sistema Fiscal" and Id 7 join to "Sistema Fiscal*7"; blanks, the star and any
  // non-ASCII letter are dropped, giving "sistemafiscal7.rdp".
  const QString juntos = aplicacao.nome.value_or(QString()) + QLatin1Char('*') +
                         (aplicacao.id ? QString::number(*aplicacao.id) : QString());
  QString nome;
  for (const QChar c : juntos) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) nome += c.toLower();
  }
  return nome + QStringLiteral(".rdp");
}

QByteArray RDPRoute::conteudoArquivo(const QString& conexao) {
  const QString texto = conexao + QStringLiteral("\r\n");
  // FF FE is the little-endian byte-order mark; each UTF-16 unit then goes low byte first, so 'A'
  // becomes 41 00.
  QByteArray bytes("\xFF\xFE", 2);
  bytes.reserve(2 + texto.size() * 2);
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    bytes.append(static_cast<char>(u & 0xFF));
    bytes.append(static_cast<char>(u >> 8));
  }
  return bytes;
}

QCoro::Task<void> RDPRoute::processRun(Aplicacao aplicacao) {
  const QString nome = nomeArquivo(aplicacao);
  const QString conteudo = aplicacao.conexao.value_or(QString());
  const QString arquivo = co_await createFile(nome, conteudo);
  co_await runFile(arquivo);
}

QCoro::Task<QString> RDPRoute::createFile(QString nome, QString conteudo) {
  QString arquivo;
  try {
    arquivo = PrivateFolder::novaSubpasta(QStringLiteral("rdp")) + QLatin1Char('/') + nome;
  } catch (const std::exception& e) {
    // A failure to make the sub-folder is logged with its text and stack, then reported as
    // kErroCriar.
    RegistroLog::instancia().erro(QString::fromUtf8(kErroCriar), textoDoErro(e), stackDoErro(e));
    throw ErroApp(QString::fromUtf8(kErroCriar));
  }
  if (!PrivateFolder::gravarNovo(arquivo, conteudoArquivo(conteudo), 0600)) {
    // A failed write removes the file and its sub-folder before failing.
    PrivateFolder::removerComPasta(arquivo);
    throw ErroApp(QString::fromUtf8(kErroCriar));
  }
  co_return arquivo;
}

QCoro::Task<void> RDPRoute::runFile(QString arquivo) {
  bool abriu = false;
  try {
    abriu = co_await _launcher.abrir(arquivo);
  } catch (const RdpLauncher::FalhaAoAbrir&) {
    // A client that failed at once still has its file removed; the launcher's own error is passed
    // on unchanged.
    PrivateFolder::removerComPasta(arquivo);
    throw;
  }
  // Written afresh at every start, the file is of no use after this one: it goes also when the
  // client failed.
  const bool removido = PrivateFolder::removerComPasta(arquivo);
  // Both a client that did not open and a file that could not be removed give the same error;
  // removal has already been tried in either case.
  if (!abriu || !removido) throw ErroApp(QString::fromUtf8(kErroExecutar));
}
