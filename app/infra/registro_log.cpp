/*
 * Writes the session log. The single RegistroLog's inicializar opens "<app data>/logs/astrel
 * 3.log" for appending and writes a session header. info and erro each produce one line through
 * formatarLinha, and fechar closes the file and deletes it. Lines are formatted and written only
 * on the interface thread; a record made on another thread is posted there with its creation time.
 * Message, data, exception and stack are each masked through MascaraSegredos before they are
 * joined. Data maps are written as ordered JSON when every value has a JSON form, otherwise as
 * plain key-value text.
 */
#include "infra/registro_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include "infra/entrega.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"

QString nivelLogTag(NivelLog nivel) {
  switch (nivel) {
    case NivelLog::debug: return QStringLiteral("DBG");
    case NivelLog::info: return QStringLiteral("INF");
    case NivelLog::warning: return QStringLiteral("WRN");
    case NivelLog::error: return QStringLiteral("ERR");
  }
  // Reached only by a value outside the four enumerators, which gets an empty tag.
  return QString();
}

namespace {

const QLocale& localeEnUs() {
  // A fixed locale keeps the timestamps and the session header independent of the user's locale.
  static const QLocale l(QLocale::English, QLocale::UnitedStates);
  return l;
}

// A JSON value for the variant, or nothing when it has no JSON form (then the whole map is
// written as plain text).
std::optional<QJsonValue> paraJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool: return QJsonValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return QJsonValue(v.toLongLong());
    // QJsonValue has no unsigned 64-bit constructor, so the value goes through double and loses
    // precision above 2^53.
    case QMetaType::ULongLong: return QJsonValue(static_cast<double>(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return QJsonValue(v.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray:
    // A QByteArray is converted to text with toString.
    case QMetaType::QChar: return QJsonValue(v.toString());
    case QMetaType::QStringList: return QJsonValue(QJsonArray::fromStringList(v.toStringList()));
    case QMetaType::QVariantList: {
      QJsonArray a;
      for (const QVariant& e : v.toList()) {
        auto j = paraJson(e);
        // One element without a JSON form makes the whole value non-JSON, which sends
        // dadosComoTexto to its plain-text form.
        if (!j) return std::nullopt;
        a.append(*j);
      }
      return QJsonValue(a);
    }
    case QMetaType::QVariantMap: {
      QJsonObject o;
      const QVariantMap m = v.toMap();
      for (auto it = m.cbegin(); it != m.cend(); ++it) {
        auto j = paraJson(it.value());
        if (!j) return std::nullopt;
        o.insert(it.key(), *j);
      }
      return QJsonValue(o);
    }
    // Types outside this list, such as QDateTime or QUrl, have no JSON form here.
    default: return std::nullopt;
  }
}

// JSON text of one value; QJsonDocument only takes objects and arrays, so wrap and unwrap.
QString jsonTexto(const QJsonValue& v) {
  // The string a"b becomes ["a\"b"] in compact form, and cutting off the first and last characters
  // leaves "a\"b".
  QJsonArray a{v};
  QString s = QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
  return s.mid(1, s.size() - 2);
}

QString textoSimples(const QVariant& v) {
  // String lists are written as [a, b] with no quoting.
  if (v.typeId() == QMetaType::QStringList) return QLatin1Char('[') + v.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
  if (v.typeId() == QMetaType::QVariantList) {
    QStringList partes;
    for (const QVariant& e : v.toList()) partes << textoSimples(e);
    return QLatin1Char('[') + partes.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  // Null is tested after the two list types, so an empty list still prints as [].
  if (v.isNull()) return QStringLiteral("null");
  if (v.canConvert<QString>()) return v.toString();
  // A type that cannot become a string shows only its type name.
  return QStringLiteral("Instance of '%1'").arg(QString::fromLatin1(v.typeName()));
}

}  // namespace

RegistroLog& RegistroLog::instancia() {
  static RegistroLog _instancia;
  return _instancia;
}

QString RegistroLog::dadosComoTexto(const DadosLog& dados) {
  // Keys keep their order, so the object text is built by hand.
  QStringList partes;
  bool json = true;
  for (const auto& [chave, valor] : dados) {
    auto j = paraJson(valor);
    // The first value without a JSON form stops the JSON pass. For example,
    // {("usuario","ana"),("n",2)} is written as {"usuario":"ana","n":2}; when some value lacks a
    // JSON form, the map is written as {usuario: ana, n: 2}.
    if (!j) {
      json = false;
      break;
    }
    partes << jsonTexto(QJsonValue(chave)) + QLatin1Char(':') + jsonTexto(*j);
  }
  if (json) return QLatin1Char('{') + partes.join(QLatin1Char(',')) + QLatin1Char('}');
  // The list may already hold JSON parts from before the break.
  partes.clear();
  for (const auto& [chave, valor] : dados) partes << chave + QStringLiteral(": ") + textoSimples(valor);
  return QLatin1Char('{') + partes.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString RegistroLog::_compactarStack(const QString& stack) {
  QStringList pecas = stack.split(QLatin1Char('\n'));
  // A 10-line stack keeps 6 frames plus "... (4 mais)", joined by " | " so the record stays on one
  // line.
  if (pecas.size() > 6) {
    const qsizetype resto = pecas.size() - 6;
    pecas = pecas.mid(0, 6);
    pecas << QStringLiteral("... (%1 mais)").arg(resto);
  }
  return pecas.join(QStringLiteral(" | "));
}

QString RegistroLog::formatarLinha(NivelLog nivel, const QString& mensagem, const std::optional<DadosLog>& dados,
                                   const std::optional<QString>& excecao, const std::optional<QString>& rastreio,
                                   const QDateTime& quando) {
  QStringList partes;
  partes << localeEnUs().toString(quando, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  partes << QLatin1Char('[') + nivelLogTag(nivel) + QLatin1Char(']');
  // Secrets are masked in each part before it is encoded, so an escaped copy cannot slip by.
  partes << MascaraSegredos::mascararLinha(mensagem);
  // Masking before encoding matters here: a registered secret a"b would appear as a\"b in the JSON
  // text and no longer match.
  if (dados) partes << QStringLiteral("| dados=") + dadosComoTexto(MascaraSegredos::mascararDados(*dados));
  if (excecao) partes << QStringLiteral("| excecao=") + MascaraSegredos::mascararLinha(*excecao);
  // The stack is masked before it is cut, so every kept frame has been checked.
  if (rastreio) partes << QStringLiteral("| stack=") + _compactarStack(MascaraSegredos::mascararLinha(*rastreio));
  return partes.join(QLatin1Char(' ')) + QLatin1Char('\n');
}

QCoro::Task<void> RegistroLog::inicializar() {
  // While the log is off, or once it is open, a call does nothing, so repeated calls are harmless.
  if (!ativo || _aberto) co_return;
  _nome = QStringLiteral("Astrel 3");
  const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Each failure throws before _aberto is set, so a later call can try again.
  if (base.isEmpty()) throw ErroApp(QStringLiteral("Pasta de dados do aplicativo indisponível"));
  _diretorio = QDir(base).filePath(QStringLiteral("logs"));
  if (!QDir().mkpath(_diretorio)) throw ErroApp(QStringLiteral("Não foi possível criar a pasta de logs: ") + _diretorio);
  // The lower-cased name gives the file "astrel 3.log".
  _arquivoAtual = QDir(_diretorio).filePath(_nome.toLower() + QStringLiteral(".log"));
  _saida.emplace(_arquivoAtual);
  // The file is opened for appending, so lines left by a session that never reached fechar stay
  // ahead of the new header.
  if (!_saida->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
    const QString motivo = _saida->errorString();
    // Resetting keeps _saida empty after a failed open, matching _aberto being false.
    _saida.reset();
    throw ErroApp(QStringLiteral("Não foi possível abrir o arquivo de log: ") + motivo);
  }
  // _aberto is set before the header, because _enfileirar drops lines while it is false.
  _aberto = true;
  _enfileirar(QStringLiteral("===== INÍCIO SESSÃO ") +
              localeEnUs().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
              QStringLiteral(" =====\n"));
}

void RegistroLog::info(const QString& mensagem, const std::optional<DadosLog>& dados) {
  _gravar(NivelLog::info, mensagem, dados);
}

void RegistroLog::erro(const QString& mensagem, const QString& excecao, const QString& stack) {
  // The exception part is always written, even when empty; an empty stack gives no stack part.
  _gravar(NivelLog::error, mensagem, std::nullopt, excecao, stack.isEmpty() ? std::nullopt : std::optional(stack));
}

void RegistroLog::_gravar(NivelLog nivel, const QString& mensagem, const std::optional<DadosLog>& dados,
                          const std::optional<QString>& excecao, const std::optional<QString>& rastreio) {
  // Only the interface thread reads the switches and writes the file: a record made on another
  // thread is posted there whole, keeping the time it was made.
  QCoreApplication* app = QCoreApplication::instance();
  // With no application instance, every record is written on the calling thread.
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    // Everything is captured by value, so the caller's strings may go away before the call runs.
    // `this` is the function-local static instance.
    Entrega::postar(app, [this, nivel, mensagem, dados, excecao, rastreio, quando = QDateTime::currentDateTime()] {
      // ativo is read when the call runs, so a record posted just before the log is switched off
      // is dropped.
      if (ativo) _enfileirar(formatarLinha(nivel, mensagem, dados, excecao, rastreio, quando));
    });
    return;
  }
  if (!ativo) return;  // nothing is formatted while the log is off
  _enfileirar(formatarLinha(nivel, mensagem, dados, excecao, rastreio));
}

void RegistroLog::_enfileirar(const QString& linha) {
  // Before inicializar, after fechar, or after a failed open, lines are dropped without notice.
  if (!_aberto || !_saida) return;
  // Each line is written and flushed before the next; failures are ignored.
  _saida->write(linha.toUtf8());
  _saida->flush();
}

QCoro::Task<void> RegistroLog::flush() {
  // The flush is synchronous; the task ends without suspending.
  if (_saida && _saida->isOpen()) _saida->flush();
  co_return;
}

QCoro::Task<void> RegistroLog::fechar() {
  if (!_aberto) co_return;
  // _aberto is cleared first, so records posted from other threads and delivered afterwards are
  // dropped.
  _aberto = false;
  if (_saida) {
    _saida->flush();
    _saida->close();
  }
  _saida.reset();
  // Deleting the session's file means the log exists on disk only while the session is open.
  if (!_arquivoAtual.isEmpty()) QFile::remove(_arquivoAtual);
  // The task waits 20 ms after the close before the awaiting caller resumes.
  co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

// A copy: QCoro moves a named value out on co_return, which would empty the member.
QCoro::Task<QString> RegistroLog::arquivoAtual() { co_return QString(_arquivoAtual); }

QCoro::Task<std::optional<QString>> RegistroLog::caminhoLogAtual() {
  // There is nothing to return before inicializar, or after fechar has deleted the file.
  if (_arquivoAtual.isEmpty() || !QFile::exists(_arquivoAtual)) co_return std::nullopt;
  co_return QFileInfo(_arquivoAtual).absoluteFilePath();
}
