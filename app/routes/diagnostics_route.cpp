/*
 * Runs the diagnostic's address tests and writes, packs and sends its report. validaEnderecos
 * starts three echo tests at once on a pool of their own and turns each outcome code into a status
 * text; pegaGateway must run first so the gateway address is filled. geraLogs writes the per-test
 * logs into a private folder on a worker thread, zips them, sends the archive through the injected
 * sender and then pushes the result screen through the navigation context. Services left empty in
 * the constructor fall back to the platform's defaults.
 */
#include "routes/diagnostics_route.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "controllers/publico_controller.h"
#include "infra/entrega.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "infra/settings.h"
#include "infra/zip_writer.h"
#include "platform/default_gateway.h"
#include "routes/navigation_route.h"
#include "routes/navigator.h"

namespace {

using Tipo = EchoProbe::Resultado::Tipo;

// The code textoStatus reads as an invalid destination, returned for a missing or unusable address
// without starting an echo.
constexpr int kSemEndereco = 11018;
constexpr std::chrono::milliseconds kLimiteEco{4000};
const QString kRotaResultado = QStringLiteral("/diagnostico/finalizado");
// The archive's name, used both by the writer and by caminhoArquivo, so the two paths agree.
const QString kArquivo = QStringLiteral("diagnostics.norvale");

// The footer appended to every result text, built once on first use.
const QString& rodape() {
  static const QString r = QStringLiteral(
      "\r\n\r\nCaso precise de ajuda, entre em contato pelo botão Suporte, disponível na lateral esquerda do "
      "aplicativo. Nossa equipe também poderá contatá-lo se necessário.\r\n\r\nClique em fechar para encerrar o "
      "DIAGNÓSTICO.");
  return r;
}

// The address tests' own threads: the three of a round must run at once, and the shared pool has
// as many threads as processors (one or two on small machines), which would queue them. The pool
// goes with the application object, which so waits for an echo still running (each is bounded).
QThreadPool* poolDosTestes() {
  // Held by a QPointer, so the pool is created again if the application object that owns it has
  // destroyed it.
  static QPointer<QThreadPool> pool;
  if (pool.isNull()) {
    pool = new QThreadPool(QCoreApplication::instance());
    pool->setObjectName(QStringLiteral("testes-endereco"));
    // Room for a few rounds at once (a retry while the last one still waits on its echoes).
    pool->setMaxThreadCount(12);
  }
  return pool.data();
}

// Reads errno, so it must be called right after the failing system call, before anything else can
// overwrite it.
QString erroSistema(const QString& oque, const QString& caminho) {
  return QStringLiteral("%1 %2: %3").arg(oque, caminho, QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder of ours: created 0700 when missing; a symbolic link or anything but a folder is
// refused, so nothing is written or deleted through a path someone else planted.
void pastaPropria(const QString& caminho) {
  const QByteArray c = QFile::encodeName(caminho);
  struct stat s {};
  // lstat rather than stat, so a link is examined itself instead of being followed.
  if (::lstat(c.constData(), &s) != 0) {
    if (errno != ENOENT) throw ErroApp(erroSistema(QStringLiteral("Não foi possível examinar"), caminho));
    // A folder just created with mode 0700 needs none of the checks below.
    if (::mkdir(c.constData(), 0700) != 0) throw ErroApp(erroSistema(QStringLiteral("Não foi possível criar"), caminho));
    return;
  }
  if (S_ISLNK(s.st_mode)) throw ErroApp(QStringLiteral("Link simbólico recusado: ") + caminho);
  if (!S_ISDIR(s.st_mode)) throw ErroApp(QStringLiteral("Não é uma pasta: ") + caminho);
  if (s.st_uid != ::getuid()) throw ErroApp(QStringLiteral("Pasta de outro usuário: ") + caminho);
  // Extra mode bits (for example 0755) are tightened rather than refused, since the folder is
  // already known to be ours.
  if ((s.st_mode & 07777) != 0700 && ::chmod(c.constData(), 0700) != 0) {
    throw ErroApp(erroSistema(QStringLiteral("Não foi possível proteger"), caminho));
  }
}

// What the worker hands back: errors travel as text and stack, so nothing is thrown across
// threads.
struct Gravacao {
  QString arquivo;  // the archive's path; empty on failure
  QString erro;
  QString stack;
};

// Steps that touch the disk, off the interface thread; nothing here writes the session log.
Gravacao gravarRelatorio(const QString& pastaNorvale, const DiagnosticsModel& run) {
  try {
    // mkpath creates only the parent; the report folder itself goes through pastaPropria and its
    // checks.
    const QString base = QFileInfo(pastaNorvale).absolutePath();
    if (!QDir().mkpath(base)) throw ErroApp(QStringLiteral("Não foi possível criar ") + base);
    pastaPropria(pastaNorvale);
    const QString logs = QDir(pastaNorvale).filePath(QStringLiteral("logs"));
    struct stat s {};
    // An existing logs folder is wiped, so no file from an earlier run ends up in the archive,
    // which packs every file in it.
    if (::lstat(QFile::encodeName(logs).constData(), &s) == 0) {
      if (S_ISLNK(s.st_mode)) throw ErroApp(QStringLiteral("Link simbólico recusado: ") + logs);
      if (!S_ISDIR(s.st_mode) || !QDir(logs).removeRecursively()) {
        throw ErroApp(QStringLiteral("Não foi possível apagar ") + logs);
      }
    }
    pastaPropria(logs);

    const QDir pasta(logs);
    // Only the three address tests carry summaries; printers and hardware write their lines alone.
    DiagnosticsRoute::criaArquivoLog(pasta.filePath(QStringLiteral("gateway.txt")), run.gateway.linhas, run.gateway.resumos);
    DiagnosticsRoute::criaArquivoLog(pasta.filePath(QStringLiteral("google.txt")), run.google.linhas, run.google.resumos);
    DiagnosticsRoute::criaArquivoLog(pasta.filePath(QStringLiteral("norvale.txt")), run.norvale.linhas, run.norvale.resumos);
    DiagnosticsRoute::criaArquivoLog(pasta.filePath(QStringLiteral("impressora.txt")), run.impressoras.linhas);
    DiagnosticsRoute::criaArquivoLog(pasta.filePath(QStringLiteral("hardware.txt")), run.hardware.linhas);

    const QString arquivo = QDir(pastaNorvale).filePath(kArquivo);
    // An old archive, or a link planted in its place, goes; never what a link points at.
    if (::unlink(QFile::encodeName(arquivo).constData()) != 0 && errno != ENOENT) {
      throw ErroApp(erroSistema(QStringLiteral("Não foi possível apagar"), arquivo));
    }
    ZipWriter zip(arquivo);
    // Listing order is the file system's: sorted, the archive is the same on every machine.
    for (const QString& nome : pasta.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name)) {
      zip.adicionar(nome, pasta.filePath(nome));
    }
    zip.fechar();
    QDir(logs).removeRecursively();  // the archive holds it all; a left-over folder does no harm
    return {arquivo, {}, {}};
  } catch (const std::exception& e) {
    // Any exception comes back as an empty arquivo, which geraLogs reads as a write failure.
    return {{}, textoDoErro(e), stackDoErro(e)};
  }
}

}  // namespace

// The texts as a map under "title", "text" and "error", the shape pushNamed receives here.
QVariantMap ResultadoDiagnostico::argumentos() const {
  return {{QStringLiteral("title"), title}, {QStringLiteral("text"), text}, {QStringLiteral("error"), error}};
}

DiagnosticsRoute::DiagnosticsRoute() : DiagnosticsRoute(Servicos{}) {}

// Every service left empty gets its default here, so the rest of the class uses them without
// checking.
DiagnosticsRoute::DiagnosticsRoute(Servicos servicos)
    : enderecoGoogle(Settings::publicHost()), enderecoNorvale(Settings::serviceHost()), _servicos(std::move(servicos)) {
  if (!_servicos.probe) _servicos.probe = EchoProbe::padrao();
  if (_servicos.raizSistema.isEmpty()) _servicos.raizSistema = QStringLiteral("/");
  if (_servicos.pastaBase.isEmpty()) {
    _servicos.pastaBase = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                          QStringLiteral("/cloudnorvale");
  }
  if (!_servicos.enviar) {
    // The default sender builds a new PublicoController for each report and returns its success
    // flag.
    _servicos.enviar = [](const DiagnosticsModel& run, QString arquivo) -> QCoro::Task<bool> {
      PublicoController controller;
      co_return co_await controller.postEnviaDiagnostico(run, std::move(arquivo));
    };
  }
  if (!_servicos.contexto) _servicos.contexto = [] { return NavigationRoute::context(); };
}

// ---- status texts ----

QString DiagnosticsRoute::textoStatus(int codigo) {
  switch (codigo) {
    case 0: return QStringLiteral("Sucesso");
    case -2: return QStringLiteral("Falha");
    case -3: return QStringLiteral("Erro");
    case 11002: return QStringLiteral("Rede do destino não encontrada");
    case 11003: return QStringLiteral("Destino não encontrado");
    case 11004: return QStringLiteral("Destino proibido");
    case 11005: return QStringLiteral("Porta não encontrada");
    case 11006: return QStringLiteral("Sem recursos disponíveis");
    case 11007: return QStringLiteral("Opções inválidas");
    case 11008: return QStringLiteral("Erro de estrutura física");
    case 11009: return QStringLiteral("Pacote muito grande");
    case 11010: return QStringLiteral("Tempo fora do intervalo");
    case 11012: return QStringLiteral("Rota inválida");
    case 11013: return QStringLiteral("TTL Expirado");
    case 11014: return QStringLiteral("Reassimilação TTL excedido");
    case 11015: return QStringLiteral("Problema de parâmetro");
    case 11016: return QStringLiteral("Espaço insuficiente");
    case 11018: return QStringLiteral("Destino inválido");
    case 11040: return QStringLiteral("Destino não encontrado");
    case 11041: return QStringLiteral("Tempo excedido");
    case 11042: return QStringLiteral("Cabeçalho inválido");
    case 11043: return QStringLiteral("Cabeçario desconhecido");
    case 11044: return QStringLiteral("Erro no protocolo ICMP");
    case 11045: return QStringLiteral("Escopo incorreto");
    default: return QStringLiteral("Retorno desconhecido");
  }
}

bool DiagnosticsRoute::passou(const QString& situacao) {
  // Case-insensitive, so it matches the "Sucesso" that textoStatus gives for code 0.
  return situacao.compare(QStringLiteral("sucesso"), Qt::CaseInsensitive) == 0;
}

// ---- address tests ----

QCoro::Task<void> DiagnosticsRoute::pegaGateway() {
  // A configured gateway wins; only an empty or blank setting falls back to the default gateway
  // read under raizSistema.
  const QString configurado = Settings::gatewayHost().trimmed();
  enderecoGateway = configurado.isEmpty() ? lerGatewayPadrao(_servicos.raizSistema) : configurado;
  co_return;
}

QCoro::Task<int> DiagnosticsRoute::testarEndereco(std::optional<QString> endereco) {
  // An empty, blank or invalid address returns 11018 at once, so no echo is spent on it.
  if (!endereco || endereco->trimmed().isEmpty()) co_return kSemEndereco;
  const QString alvo = endereco->trimmed();
  if (!EchoProbe::enderecoValido(alvo)) co_return kSemEndereco;
  // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
  QCoro::Task<EchoProbe::Resultado> eco = Entrega::emSegundoPlano(
      poolDosTestes(), [probe = _servicos.probe, alvo] { return probe->echo(alvo, kLimiteEco, std::stop_token{}); });
  // The echo gets a default stop_token, which can never be requested, so it runs until its own
  // kLimiteEco bound.
  const EchoProbe::Resultado r = co_await eco;
  // An answer maps to 0, a loss to -2 and a failure to start to -3, all codes textoStatus knows.
  switch (r.tipo) {
    case Tipo::Respondido: co_return 0;
    case Tipo::Perdido: co_return -2;
    case Tipo::FalhaAoIniciar: break;
  }
  co_return -3;
}

QCoro::Task<void> DiagnosticsRoute::validaEnderecos() {
  try {
    // Tasks run from their creation: the three echoes are under way before the first await.
    QCoro::Task<int> gateway = testarEndereco(enderecoGateway);
    QCoro::Task<int> google = testarEndereco(enderecoGoogle);
    QCoro::Task<int> norvale = testarEndereco(enderecoNorvale);
    // Awaited in order, but since all three are already running, the total wait is about that of
    // the slowest echo, not the sum.
    const int codigoGateway = co_await gateway;
    const int codigoGoogle = co_await google;
    const int codigoNorvale = co_await norvale;
    situacaoGateway = textoStatus(codigoGateway);
    situacaoGoogle = textoStatus(codigoGoogle);
    situacaoNorvale = textoStatus(codigoNorvale);
  } catch (const std::exception&) {
    // Any exception gives all three the text of code 1, "Retorno desconhecido"; no partial result
    // is kept.
    situacaoGateway = situacaoGoogle = situacaoNorvale = textoStatus(1);
  }
}

// ---- report ----

QString DiagnosticsRoute::pastaNorvale() const {
  // An absolute base, so the folder and archive paths do not depend on the working directory.
  return QDir(QDir(_servicos.pastaBase).absolutePath()).filePath(QStringLiteral("Norvale"));
}

QString DiagnosticsRoute::caminhoArquivo() const { return QDir(pastaNorvale()).filePath(kArquivo); }

void DiagnosticsRoute::criaArquivoLog(const QString& caminho, const QStringList& linhas,
                                      const std::optional<QStringList>& resumos) {
  // Truncated, so a rerun over an existing file leaves no tail of the older content.
  QFile f(caminho);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw ErroApp(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, f.errorString()));
  }
  QByteArray texto;
  // Lines come first and summaries after, each ending in "\n" and encoded as UTF-8; empty lists
  // give an empty file.
  for (const QString& l : linhas) texto += l.toUtf8() + '\n';
  if (resumos) {
    for (const QString& l : *resumos) texto += l.toUtf8() + '\n';
  }
  // A short write, a failed flush or an error on close each throw with the path and Qt's error
  // text.
  if (f.write(texto) != texto.size() || !f.flush()) {
    throw ErroApp(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, f.errorString()));
  }
  f.close();
  if (f.error() != QFileDevice::NoError) {
    throw ErroApp(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, f.errorString()));
  }
}

ResultadoDiagnostico DiagnosticsRoute::buildResultTexts(bool ok, const QString& arquivo) {
  // Success names no path; failure names the archive's path so the user can send it themselves,
  // and sets error to true.
  if (ok) {
    return {QStringLiteral("Diagnóstico finalizado com sucesso"),
            QStringLiteral("Os dados de conexão foram coletados e enviados para nossa equipe de suporte.") + rodape(),
            false};
  }
  return {QStringLiteral("Diagnóstico finalizado com erro"),
          QStringLiteral("Ocorreu um erro no envio do e-mail.\r\nO arquivo foi salvo em seu computador na pasta: ") +
              arquivo + QStringLiteral(" e deve ser enviado para nossa equipe de suporte.") + rodape(),
          true};
}

// Used when the archive could not be written, so there is no file to point the user to and the
// folder is named instead.
ResultadoDiagnostico DiagnosticsRoute::textosFalhaArquivos(const QString& pasta) {
  return {QStringLiteral("Diagnóstico finalizado com erro"),
          QStringLiteral("Não foi possível gravar os arquivos do diagnóstico na pasta: ") + pasta +
              QStringLiteral(".\r\nOs dados de conexão não foram enviados.") + rodape(),
          true};
}

QCoro::Task<int> DiagnosticsRoute::geraLogs(DiagnosticsModel run) {
  // The report is written and sent from run.semWorkers(), which the worker captures by value.
  const DiagnosticsModel copia = run.semWorkers();
  const QString pasta = pastaNorvale();
  // Own copies: this object may go while the report is under way.
  const auto enviar = _servicos.enviar;
  const auto contexto = _servicos.contexto;
  // Disk work runs on a worker thread; pasta and copia are captured by value, so it needs nothing
  // from this object.
  QCoro::Task<Gravacao> gravacao =
      Entrega::emSegundoPlano(nullptr, [pasta, copia] { return gravarRelatorio(pasta, copia); });
  const Gravacao g = co_await gravacao;

  ResultadoDiagnostico resultado;
  // An empty archive path means the write failed: the error is logged here on this thread, and
  // nothing is sent.
  if (g.arquivo.isEmpty()) {
    RegistroLog::instancia().erro(QStringLiteral("Diagnóstico: falha ao gravar os arquivos"), g.erro, g.stack);
    resultado = textosFalhaArquivos(pasta);
  } else {
    QCoro::Task<bool> envio = enviar(copia, g.arquivo);
    const bool ok = co_await envio;
    resultado = buildResultTexts(ok, g.arquivo);
  }
  // The result screen opens only when the context is a Navigator; otherwise the result is dropped
  // without notice.
  if (auto* navegador = qobject_cast<Navigator*>(contexto())) {
    navegador->pushNamed(kRotaResultado, resultado.argumentos());
  }
  // Always 0, failures included; the outcome reaches the user only through the result screen.
  co_return 0;
}
