#include "platform/linux/qprocess_runner.h"

#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include "infra/async.h"
#include "infra/registro_log.h"

namespace {

void registrarInicio(const QString& programa, const QString& pasta, bool iniciou) {
  RegistroLog::instancia().info(iniciou ? QStringLiteral("Processo iniciado") : QStringLiteral("Processo não iniciado"),
                                DadosLog{{QStringLiteral("programa"), programa}, {QStringLiteral("pasta"), pasta}});
}

// QProcess::stateChanged carries Qt's private-signal tag, which a signal's emission passes as a
// null pointer: awaiting that signal directly binds a reference to it. The new state is relayed
// through a signal of our own. Whether the program reached Running is kept as it happens: a
// program that ends at once may have ended too before the wait for its start resumes.
class MudancaDeEstado : public QObject {
  Q_OBJECT
 public:
  explicit MudancaDeEstado(QProcess& processo) {
    connect(&processo, &QProcess::started, this, [this] { _iniciou = true; });
    connect(&processo, &QProcess::stateChanged, this, [this](QProcess::ProcessState estado) {
      if (estado == QProcess::Running) _iniciou = true;
      emit mudou(estado);
    });
  }
  bool iniciou() const { return _iniciou; }

 signals:
  void mudou(QProcess::ProcessState estado);

 private:
  bool _iniciou = false;
};

}  // namespace

QCoro::Task<ProcessRunner::Resultado> QProcessRunner::run(QString programa, QStringList argumentos, QString pasta,
                                                          QByteArray entrada) {
  Resultado resultado;
  QProcess processo;
  processo.setProgram(programa);
  processo.setArguments(argumentos);
  if (!pasta.isEmpty()) processo.setWorkingDirectory(pasta);
  // A session can run for hours: its output is not kept in memory, and of its errors only the end.
  processo.setStandardOutputFile(QProcess::nullDevice());
  processo.setReadChannel(QProcess::StandardError);
  const auto guardarErros = [&processo, &resultado] {
    resultado.fimDosErros += processo.readAllStandardError();
    if (resultado.fimDosErros.size() <= kFimDosErros) return;
    // From the first whole line on: a line cut at its start could keep the end of a secret.
    QByteArray fim = resultado.fimDosErros.right(kFimDosErros);
    const qsizetype quebra = fim.indexOf('\n');
    resultado.fimDosErros = quebra < 0 ? QByteArray() : fim.mid(quebra + 1);
  };
  QObject::connect(&processo, &QProcess::readyReadStandardError, &processo, guardarErros);
  if (entrada.isEmpty()) processo.setStandardInputFile(QProcess::nullDevice());

  // A program that cannot start leaves the Starting state without emitting started(), so the
  // state itself is awaited.
  MudancaDeEstado estado(processo);
  processo.start(QIODevice::ReadWrite);
  while (!estado.iniciou() && processo.state() == QProcess::Starting) {
    QCoro::Task<bool> espera = Async::sinalOuPrazo(&estado, &MudancaDeEstado::mudou, std::chrono::seconds(30));
    if (!co_await espera) break;
  }
  resultado.iniciou = estado.iniciou();
  registrarInicio(programa, pasta, resultado.iniciou);
  if (!resultado.iniciou) {
    processo.kill();
    processo.waitForFinished(1000);
    co_return resultado;
  }
  if (!entrada.isEmpty()) {
    processo.write(entrada);
    processo.closeWriteChannel();
  }
  // The user's session with the program lasts as long as the user wants: no deadline.
  co_await qCoro(processo).waitForFinished(-1);
  guardarErros();
  resultado.terminou = processo.exitStatus() == QProcess::NormalExit && processo.state() == QProcess::NotRunning;
  resultado.codigoSaida = processo.exitCode();
  co_return resultado;
}

bool QProcessRunner::startDetached(QString programa, QStringList argumentos, QString pasta) {
  QProcess processo;
  processo.setProgram(programa);
  processo.setArguments(argumentos);
  processo.setWorkingDirectory(pasta);
  processo.setStandardInputFile(QProcess::nullDevice());
  processo.setStandardOutputFile(QProcess::nullDevice());
  processo.setStandardErrorFile(QProcess::nullDevice());
  const bool iniciou = processo.startDetached();
  registrarInicio(programa, pasta, iniciou);
  return iniciou;
}

#include "qprocess_runner.moc"
