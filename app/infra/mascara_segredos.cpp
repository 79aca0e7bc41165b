/*
 * Keeps a process-wide registry of secret strings under one mutex and masks them in text, argument
 * lists and log data maps, along with values of secret-looking options and keys. registrar and
 * registrarNoLugar fill the registry, esquecerTodos empties it, and mascararLinha reads it on each
 * call, so a secret registered on any thread is masked from the next line on. mascararValor walks
 * nested values, sending strings through mascararLinha and string lists through mascararArgumentos
 * first. prepararAntes builds mascararLinha's pattern early on a thread of its own.
 */
#include "infra/mascara_segredos.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <future>
#include <map>

namespace MascaraSegredos {
namespace {

// A function-local static is built on first use, so the mutex exists before any caller whatever
// the order of static initialisation.
QMutex& trava() {
  static QMutex m;
  return m;
}

// Registered secrets: a set to find one already known in constant time, and the same secrets
// grouped by length, longest first, so that a secret that contains another is masked whole.
struct Registro {
  QSet<QString> conhecidos;
  // std::greater orders lengths from longest down. With "abc" and "abcdef" both registered,
  // "abcdef" becomes one mask rather than "******def".
  std::map<qsizetype, QStringList, std::greater<>> porTamanho;
  // The one secret of each place that holds one at a time.
  std::map<std::string, QString> porLugar;
};

Registro& segredos() {
  static Registro r;
  return r;
}

// Option names whose value is a secret, compared without leading dashes or slashes and case.
bool opcaoSecreta(QString nome) {
  while (nome.startsWith(QLatin1Char('-')) || nome.startsWith(QLatin1Char('/'))) nome.remove(0, 1);
  nome = nome.toLower();
  // "/P:" reduces to "p" and "--Senha" to "senha", both in the set below.
  if (nome.endsWith(QLatin1Char(':'))) nome.chop(1);
  static const QSet<QString> nomes = {
      QStringLiteral("psw"),   QStringLiteral("pwd"),      QStringLiteral("p"),
      QStringLiteral("senha"), QStringLiteral("password"), QStringLiteral("pass"),
      QStringLiteral("token"), QStringLiteral("pin"),      QStringLiteral("chave"),
  };
  return nomes.contains(nome);
}

}  // namespace

void registrar(const QString& segredo) {
  // Checked before the lock: a value like "12" would otherwise mask every "12" in ordinary text.
  if (segredo.size() < 3) return;
  QMutexLocker l(&trava());
  Registro& r = segredos();
  // A duplicate is ignored, so each secret sits once in its length group and is replaced once per
  // line.
  if (r.conhecidos.contains(segredo)) return;
  r.conhecidos.insert(segredo);
  r.porTamanho[segredo.size()].append(segredo);
}

void registrarNoLugar(const char* lugar, const QString& segredo) {
  {
    QMutexLocker l(&trava());
    Registro& r = segredos();
    auto antigo = r.porLugar.find(lugar);
    if (antigo != r.porLugar.end()) {
      // The same value registered again for the same place changes nothing.
      if (antigo->second == segredo) return;
      const QString velho = std::move(antigo->second);
      r.porLugar.erase(antigo);
      // The replaced value leaves both the set and its length group, so later lines no longer mask
      // it.
      r.conhecidos.remove(velho);
      auto grupo = r.porTamanho.find(velho.size());
      if (grupo != r.porTamanho.end()) {
        grupo->second.removeAll(velho);
        // An emptied length group is erased so mascararLinha does not walk it.
        if (grupo->second.isEmpty()) r.porTamanho.erase(grupo);
      }
    }
    // A new value shorter than 3 characters clears the place but is not kept; registrar below
    // ignores it too.
    if (segredo.size() >= 3) r.porLugar[lugar] = segredo;
  }
  // Called after the block releases the lock, because registrar takes the same non-recursive
  // QMutex.
  registrar(segredo);
}

void esquecerTodos() {
  QMutexLocker l(&trava());
  segredos().conhecidos.clear();
  segredos().porTamanho.clear();
  segredos().porLugar.clear();
}

bool chaveSecreta(const QString& chave) {
  const QString c = chave.toLower();
  static const QStringList partes = {QStringLiteral("senha"),  QStringLiteral("password"), QStringLiteral("psw"),
                                     QStringLiteral("token"),  QStringLiteral("pin"),      QStringLiteral("palavrachave"),
                                     QStringLiteral("secret"), QStringLiteral("segredo"),  QStringLiteral("chave")};
  // This is a substring match after lower-casing, so "accessToken" or "senhaAdmin" count as secret
  // keys.
  return std::any_of(partes.begin(), partes.end(), [&](const QString& p) { return c.contains(p); });
}

QStringList mascararArgumentos(const QStringList& args) {
  QStringList saida;
  bool proximoSecreto = false;
  for (const QString& a : args) {
    if (proximoSecreto) {
      saida << QString::fromLatin1(kMascara);
      proximoSecreto = false;
      continue;
    }
    const qsizetype igual = a.indexOf(QLatin1Char('='));
    // The colon form is recognised only for arguments that start with "/".
    const qsizetype doisPontos = a.startsWith(QLatin1Char('/')) ? a.indexOf(QLatin1Char(':')) : -1;
    // "--senha=abc" becomes "--senha=******".
    if (igual > 0 && opcaoSecreta(a.left(igual))) {
      saida << a.left(igual + 1) + QString::fromLatin1(kMascara);
    } else if (doisPontos > 0 && doisPontos + 1 < a.size() && opcaoSecreta(a.left(doisPontos))) {
      saida << a.left(doisPontos + 1) + QString::fromLatin1(kMascara);
    } else {
      saida << a;
      // "-psw" followed by "abc" gives "-psw" "******". "/p:" alone also reduces to "p" and masks
      // the next argument. A bare "psw" with no dash or slash does not.
      proximoSecreto = (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/'))) && opcaoSecreta(a);
    }
  }
  return saida;
}

QVariant mascararValor(const QString& chave, const QVariant& valor) {
  // A secret key masks any non-null value whatever its type. List elements are checked with an
  // empty key, so they are masked by content only.
  if (!chave.isEmpty() && chaveSecreta(chave) && !valor.isNull()) return QString::fromLatin1(kMascara);
  if (valor.typeId() == QMetaType::QString) return mascararLinha(valor.toString());
  if (valor.typeId() == QMetaType::QStringList) {
    // Positional masking runs on the whole list first, because it needs each option's neighbour;
    // registered secrets are then replaced in each element.
    QStringList l = mascararArgumentos(valor.toStringList());
    for (QString& e : l) e = mascararLinha(e);
    return l;
  }
  if (valor.typeId() == QMetaType::QVariantList) {
    QVariantList l;
    for (const QVariant& e : valor.toList()) l << mascararValor(QString(), e);
    return l;
  }
  if (valor.typeId() == QMetaType::QVariantMap) {
    QVariantMap m = valor.toMap();
    // Nested keys are checked too, so {"conta": {"senha": "x"}} masks the inner value.
    for (auto it = m.begin(); it != m.end(); ++it) it.value() = mascararValor(it.key(), it.value());
    return m;
  }
  return valor;
}

DadosLog mascararDados(const DadosLog& dados) {
  DadosLog saida;
  saida.reserve(dados.size());
  // The outer keys keep their order; only the values change.
  for (const auto& [chave, valor] : dados) saida.append({chave, mascararValor(chave, valor)});
  return saida;
}

QString mascararLinha(const QString& linha) {
  // Secret options written as text (an error that quotes a failed command line).
  static const QRegularExpression opcaoEmTexto(QStringLiteral(
      R"(((?:^|[\s'"\[(,])(?:--?|/)(?:psw|pwd|senha|password|pass|token|pin)(?:[=:]|\s+))([^\s'",\])]+))"),
      QRegularExpression::CaseInsensitiveOption);
  QString saida = linha;
  // Group 1 keeps the option and its separator, group 2 is the value. "cmd --senha abc" gives "cmd
  // --senha ******".
  saida.replace(opcaoEmTexto, QStringLiteral("\\1") + QString::fromLatin1(kMascara));
  QMutexLocker l(&trava());
  // Groups run from the longest secrets down, as porTamanho is ordered.
  for (const auto& grupo : segredos().porTamanho) {
    for (const QString& segredo : grupo.second) saida.replace(segredo, QString::fromLatin1(kMascara));
  }
  return saida;
}

void prepararAntes() {
  // A thread of its own, waited for when the application ends: a task of Qt's pool would be
  // handed over through Qt's queue whenever a thread of the pool was idle.
  static std::future<void> aquecimento;
  // Only the first call starts the thread.
  if (aquecimento.valid()) return;
  // The future is kept in a static because a std::async future blocks in its destructor. Replacing
  // in a one-character line builds the static pattern and runs a match with it.
  aquecimento = std::async(std::launch::async, [] { (void)mascararLinha(QStringLiteral("-")); });
  // At application teardown the warm-up thread is waited for, so it never outlives
  // QCoreApplication.
  qAddPostRoutine([] { aquecimento.wait(); });
}

}  // namespace MascaraSegredos
