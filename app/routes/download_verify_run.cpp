/*
 * Turns an address into one run of a signed program. The download lands in a fresh private
 * "recebido" sub-folder under a sanitised name. A background task checks its signature, writes
 * only the verified program into a separate "programa" sub-folder, and deletes the download. The
 * program is then run through ProcessRunner and deleted with its folder. Every failure goes
 * through `falhar`, which logs the detailed reason and throws one of the three fixed texts, after
 * the files created so far have been removed.
 */
#include "routes/download_verify_run.h"

#include <QUrl>

#include "api/api.h"
#include "infra/entrega.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "platform/private_folder.h"

namespace {

// The reason goes only to the log at info level; the thrown ErroApp carries just the fixed text.
[[noreturn]] void falhar(const char* texto, const QString& motivo) {
  RegistroLog::instancia().info(QString::fromUtf8(texto), DadosLog{{QStringLiteral("motivo"), motivo}});
  throw ErroApp(QString::fromUtf8(texto));
}

}  // namespace

DownloadVerifyRun::DownloadVerifyRun(SignatureVerifier& verifier, ProcessRunner& runner)
    : _verifier(verifier), _runner(runner) {}

QString DownloadVerifyRun::nomeSeguro(const QString& texto) {
  static const QString proibidos = QStringLiteral("/\\<>:\"|?*");
  QString nome;
  for (const QChar c : texto) {
    // For example, "a/b:c?.exe" becomes "abc.exe"; dots and spaces are kept.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || proibidos.contains(c)) continue;
    nome += c;
  }
  return nome;
}

QCoro::Task<void> DownloadVerifyRun::processRun(std::optional<QString> endereco, QString nomeArquivo,
                                                QStringList argumentos) {
  const QUrl url(endereco.value_or(QString()));
  // An empty optional is turned into an empty URL first, so the one condition covers a missing,
  // empty or unparsable address.
  if (!endereco || endereco->isEmpty() || !url.isValid()) falhar(kErroBaixar, QStringLiteral("sem endereço"));
  // The download goes to a private file of its own as it arrives, never to the program's name:
  // only what passes the check is written there.
  QString recebido;
  try {
    // Creating the sub-folder may throw; that is reported as a download failure.
    recebido = PrivateFolder::novaSubpasta(QStringLiteral("recebido")) + QStringLiteral("/") + nomeSeguro(nomeArquivo);
  } catch (const std::exception& e) {
    falhar(kErroBaixar, textoDoErro(e));
  }
  API api;
  const API::Baixado baixado = co_await api.download(url, recebido);
  if (!baixado.resposta) {
    // The download removed its file: only its folder is left.
    QCoro::Task<bool> pasta =
        Entrega::emSegundoPlano(nullptr, [recebido] { return PrivateFolder::removerComPasta(recebido); });
    co_await pasta;
    // A file that could not be written is reported as kErroGravar before the general download
    // failure.
    if (!baixado.naoGravado.isEmpty()) falhar(kErroGravar, QStringLiteral("não gravado: ") + baixado.naoGravado);
    falhar(kErroBaixar, baixado.motivo.isEmpty() ? QStringLiteral("sem resposta")
                                                 : QStringLiteral("sem resposta: ") + baixado.motivo);
  }

  QString caminho;
  try {
    // The program's path is fixed before the check, so the verifier writes the verified bytes
    // straight there.
    caminho = novoCaminho(nomeArquivo);
  } catch (const std::exception& e) {
    // Removed on this thread, because the throw follows at once.
    PrivateFolder::removerComPasta(recebido);
    falhar(kErroExecutar, textoDoErro(e));
  }
  // Reading and hashing hundreds of MiB takes seconds, and removing them a tenth of one: not on
  // the interface thread.
  QCoro::Task<SignatureVerifier::Verificacao> verificacao =
      Entrega::emSegundoPlano(nullptr, [verifier = &_verifier, recebido, caminho] {
        SignatureVerifier::Verificacao v = verifier->verificarArquivo(recebido, caminho);
        PrivateFolder::removerComPasta(recebido);
        if (v.falha != SignatureVerifier::Verificacao::Falha::nenhuma) PrivateFolder::removerComPasta(caminho);
        return v;
      });
  const SignatureVerifier::Verificacao v = co_await verificacao;
  if (v.falha != SignatureVerifier::Verificacao::Falha::nenhuma)
    falhar(v.falha == SignatureVerifier::Verificacao::Falha::gravacao ? kErroGravar : kErroExecutar, v.motivo);
  co_await runFile(caminho, argumentos);
}

QByteArray DownloadVerifyRun::verificar(const QByteArray& assinado) const {
  SignatureVerifier::Resultado r = _verifier.verificar(assinado);
  if (!r.conteudo) falhar(kErroExecutar, QStringLiteral("assinatura recusada: ") + r.motivo);
  // The verified content is moved out of the result rather than copied.
  return std::move(*r.conteudo);
}

QString DownloadVerifyRun::novoCaminho(const QString& nomeArquivo) {
  return PrivateFolder::novaSubpasta(QStringLiteral("programa")) + QLatin1Char('/') + nomeSeguro(nomeArquivo);
}

QCoro::Task<void> DownloadVerifyRun::createFile(QString caminho, QByteArray bytes) {
  // On failure the path and its folder are removed before the throw.
  if (!PrivateFolder::gravarNovo(caminho, bytes, 0700)) {
    PrivateFolder::removerComPasta(caminho);
    falhar(kErroGravar, QStringLiteral("não gravado"));
  }
  co_return;
}

QCoro::Task<void> DownloadVerifyRun::runFile(QString caminho, QStringList argumentos) {
  const QString pasta;
  const QByteArray entrada;
  // The run gets an empty folder and empty input.
  const ProcessRunner::Resultado r = co_await _runner.run(caminho, argumentos, pasta, entrada);
  QCoro::Task<bool> remocao =
      Entrega::emSegundoPlano(nullptr, [caminho] { return PrivateFolder::removerComPasta(caminho); });
  // Removal is awaited even when the program never started, so the file does not stay behind. A
  // failed start is reported before a failed removal.
  const bool removido = co_await remocao;
  if (!r.iniciou) falhar(kErroExecutar, QStringLiteral("não iniciado"));
  if (!removido) falhar(kErroExecutar, QStringLiteral("não removido"));
}
