#include "routes/ping_route.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

#include <qcoro/qcorothread.h>

#include "infra/entrega.h"
#include "infra/registro_log.h"
#include "platform/echo_probe.h"

namespace {

constexpr qint64 kMsPorMinuto = 60 * 1000;
constexpr qint64 kMinutosNaJanela = 15;
// A line longer than this is not `ping` output; it is dropped rather than kept growing.
constexpr qsizetype kMaxLinha = 64 * 1024;
constexpr std::chrono::milliseconds kEsperaMaxima = std::chrono::minutes(1);
constexpr int kEsperaFimThreadMs = 10'000;

// The "icmp_seq=N" of an iputils line, or none.
std::optional<int> sequenciaIcmp(const QString& linha) {
  static const QRegularExpression re(QStringLiteral(R"(\bicmp_seq=(\d+))"));
  const QRegularExpressionMatch m = re.match(linha);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const int n = m.captured(1).toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

// ---- LinkQualityWindow ----

const QStringList& LinkQualityWindow::rotulos() {
  static const QStringList r{QString(), QStringLiteral("péssima"), QStringLiteral("baixa"), QStringLiteral("média"),
                             QStringLiteral("ótima")};
  return r;
}

std::pair<int, QString> LinkQualityWindow::classify(double perda, int media) {
  int classe = 4;
  if (perda > 2.0 || media > 200) {
    classe = 1;
  } else if (perda > 1.0 || media > 150) {
    classe = 2;
  } else if (perda > 0.5 || media >= 80) {
    classe = 3;
  }
  return {classe, rotulos().at(classe)};
}

void LinkQualityWindow::append(PingComputeResultModel entrada, std::optional<int> sequencia) {
  _entradas.push_back(Entrada{std::move(entrada), sequencia});
}

void LinkQualityWindow::prune(const QDateTime& agora) {
  // Oldest first, but a clock set back can break the order: test every entry.
  std::erase_if(_entradas, [&](const Entrada& e) {
    return e.ping.data.msecsTo(agora) / kMsPorMinuto > kMinutosNaJanela;
  });
}

InfosConnectionModel LinkQualityWindow::stats() const {
  qint64 soma = 0;
  qint64 respondidos = 0;
  for (const Entrada& e : _entradas) {
    if (e.ping.latencia) {
      soma += *e.ping.latencia;
      ++respondidos;
    }
  }
  const auto total = static_cast<qint64>(_entradas.size());
  InfosConnectionModel r;
  r.mediaLatencia = respondidos > 0 ? static_cast<int>(soma / respondidos) : 0;
  r.taxaSucesso = total > 0 ? static_cast<double>(respondidos) / static_cast<double>(total) * 100.0 : 0.0;
  const double perda = std::max(0.0, 100.0 - r.taxaSucesso);
  r.qualidade = classify(perda, r.mediaLatencia);
  return r;
}

std::optional<InfosConnectionModel> LinkQualityWindow::registrarLinha(const QString& linha, const QDateTime& agora) {
  const std::optional<int> latencia = PingRoute::_parseLatenciaMs(linha);
  const bool perdido = !latencia && PingRoute::_ehFalhaDePing(linha);
  if (!latencia && !perdido) return std::nullopt;
  const std::optional<int> seq = sequenciaIcmp(linha);
  auto tardio = _entradas.end();
  if (latencia && seq) {
    tardio = std::find_if(_entradas.begin(), _entradas.end(),
                          [&](const Entrada& e) { return e.sequencia == seq && !e.ping.latencia; });
  }
  if (tardio != _entradas.end()) {
    // Keeps its place and time in the window: the ping was sent then.
    tardio->ping.latencia = latencia;
    tardio->sequencia.reset();
  } else {
    append(PingComputeResultModel{agora, latencia}, perdido ? seq : std::nullopt);
  }
  prune(agora);
  return stats();
}

void LinkQualityWindow::novoProcesso() {
  for (Entrada& e : _entradas) e.sequencia.reset();
}

// ---- PingRoute: line tests ----

std::optional<int> PingRoute::_parseLatenciaMs(const QString& linha) {
  // Windows writes "tempo=12ms" or "time<1ms"; iputils writes "time=12.3 ms".
  static const QRegularExpression re(QStringLiteral(R"((?:tempo|time)\s*[=<]\s*<?\s*(\d+)(?:[.,](\d+))?\s*ms)"),
                                     QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = re.match(linha);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const int ms = m.captured(1).toInt(&ok);
  if (!ok) return std::nullopt;
  // A reply under a millisecond counts as 1, as Windows' "<1ms" does.
  if (ms == 0 && m.capturedLength(2) > 0) return 1;
  return ms;
}

bool PingRoute::_ehFalhaDePing(const QString& linha) {
  static const QStringList frases{
      QStringLiteral("esgotado o tempo"),       QStringLiteral("tempo esgotado"),
      QStringLiteral("host de destino inacess"), QStringLiteral("destination host unreachable"),
      QStringLiteral("request timed out"),
      // iputils with -O, for a reply that did not come before the next send.
      QStringLiteral("no answer yet for icmp_seq"),
  };
  const QString minusculas = linha.toLower();
  return std::any_of(frases.begin(), frases.end(), [&](const QString& f) { return minusculas.contains(f); });
}

// ---- LinkQualityReader (worker thread) ----

LinkQualityReader::LinkQualityReader(ComputesConnectionModel computes, Relogio relogio, Envio envio,
                                     std::chrono::milliseconds esperaReinicio)
    : _computes(std::move(computes)),
      _relogio(std::move(relogio)),
      _envio(std::move(envio)),
      _esperaInicial(esperaReinicio),
      _espera(esperaReinicio) {}

LinkQualityReader::~LinkQualityReader() {
  if (_processo) {
    _processo->disconnect(this);
    if (_processo->state() != QProcess::NotRunning) {
      _processo->kill();
      _processo->waitForFinished(3000);
    }
  }
}

void LinkQualityReader::iniciar() { _iniciarPing(); }

void LinkQualityReader::_iniciarPing() {
  // Only a numeric address reaches `ping`: no host name lookup, nothing read as an option.
  if (!EchoProbe::enderecoValido(_computes.endereco)) {
    RegistroLog::instancia().info(QStringLiteral("Qualidade da conexão: endereço inválido; ping não iniciado."));
    QThread::currentThread()->quit();
    return;
  }
  delete _processo;
  _processo = new QProcess(this);
  _pendente.clear();
  _contouDesdeInicio = false;
  _janela.novoProcesso();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  _processo->setProcessEnvironment(env);
  _processo->setStandardErrorFile(QProcess::nullDevice());
  _processo->setStandardInputFile(QProcess::nullDevice());
  // `ping` must not outlive the app, even when the app is killed.
  _processo->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });

  connect(_processo, &QProcess::readyReadStandardOutput, this, &LinkQualityReader::_lerSaida);
  connect(_processo, &QProcess::errorOccurred, this, &LinkQualityReader::_aoFalhar);
  connect(_processo, &QProcess::finished, this, &LinkQualityReader::_aoTerminar);

  // Linux options: -n numeric output, -O reports each reply that did not come; until stopped.
  _processo->start(_computes.programa,
                   {QStringLiteral("-n"), QStringLiteral("-O"), QStringLiteral("--"), _computes.endereco});
}

void LinkQualityReader::_lerSaida() {
  _pendente += _processo->readAllStandardOutput();
  qsizetype inicio = 0;
  for (qsizetype fim; (fim = _pendente.indexOf('\n', inicio)) >= 0; inicio = fim + 1) {
    const QString linha = QString::fromLocal8Bit(_pendente.mid(inicio, fim - inicio)).trimmed();
    if (auto relatorio = _janela.registrarLinha(linha, _relogio())) {
      _contouDesdeInicio = true;
      _envio(*relatorio);
    }
  }
  _pendente.remove(0, inicio);
  if (_pendente.size() > kMaxLinha) _pendente.clear();
}

void LinkQualityReader::_aoFalhar(QProcess::ProcessError erro) {
  if (erro != QProcess::FailedToStart) return;
  // No `ping`: the worker ends and the sidebar keeps showing no data.
  RegistroLog::instancia().info(QStringLiteral("Qualidade da conexão: ping não pôde ser iniciado."));
  QThread::currentThread()->quit();
}

void LinkQualityReader::_aoTerminar() {
  // The last line may come without its line end.
  _pendente += '\n';
  _lerSaida();
  _espera = _contouDesdeInicio ? _esperaInicial : std::min(_espera * 2, kEsperaMaxima);
  QTimer::singleShot(_espera, this, &LinkQualityReader::_iniciarPing);
}

// ---- PingRoute (interface thread) ----

PingRoute::PingRoute(QObject* parent) : PingRoute(Opcoes{}, parent) {}

PingRoute::PingRoute(Opcoes opcoes, QObject* parent) : QObject(parent), _opcoes(std::move(opcoes)) {
  if (!_opcoes.relogio) _opcoes.relogio = [] { return QDateTime::currentDateTime(); };
}

PingRoute::~PingRoute() { stop(); }

QCoro::Task<void> PingRoute::initComputeConnection(ComputesConnectionModel computes) {
  if (_thread) co_return;
  _thread = new QThread();
  _thread->setObjectName(QStringLiteral("qualidade-conexao"));
  // The reader hands each report to this object's thread, which emits it; this object outlives the
  // thread (stop()).
  auto* leitor = new LinkQualityReader(
      std::move(computes), _opcoes.relogio,
      [this](const InfosConnectionModel& infos) {
        Entrega::postar(this, [this, infos] { Q_EMIT connectionMessage(infos); });
      },
      _opcoes.esperaReinicio);
  leitor->moveToThread(_thread);
  connect(_thread, &QThread::finished, leitor, &QObject::deleteLater);
  _thread->start();
  auto thread = qCoro(_thread);
  co_await thread.waitForStarted(std::chrono::seconds(5));
  if (!_thread || !_thread->isRunning()) co_return;
  Entrega::postar(leitor, [leitor] { leitor->iniciar(); });
}

bool PingRoute::ativo() const { return _thread != nullptr && _thread->isRunning(); }

void PingRoute::stop() {
  if (!_thread) return;
  _thread->quit();
  if (!_thread->wait(QDeadlineTimer(kEsperaFimThreadMs))) {
    // Destroying a running QThread aborts the app: leave it to the end of the process.
    RegistroLog::instancia().info(QStringLiteral("Qualidade da conexão: o worker não terminou a tempo."));
    _thread = nullptr;
    return;
  }
  delete _thread;
  _thread = nullptr;
}
