/*
 * Recognises the app's command-line options by comparing whole arguments. There is no parsing
 * state: each call scans the list from its start, and `nivel` is `opcao` with its value
 * normalised.
 */
#include "infra/command_line.h"

namespace CommandLine {

bool temFlag(const QStringList& args, const QString& nome, const QString& curto) {
  const QString longo = QStringLiteral("--") + nome;
  const QString breve = QStringLiteral("-") + curto;
  for (const QString& a : args) {
    if (a == longo || a == breve) return true;
  }
  return false;
}

std::optional<QString> opcao(const QStringList& args, const QString& nome) {
  const QString comIgual = QStringLiteral("--") + nome + QLatin1Char('=');
  const QString sozinho = QStringLiteral("--") + nome;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a.startsWith(comIgual)) return a.mid(comIgual.size());
    if (a == sozinho) {
      // {"--nivel", "debug"} gives "debug", but {"--nivel", "-x"} gives nothing at this position.
      if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-'))) return args[i + 1];
      // The next argument is looked at again by the loop (it may itself be "--nivel=...").
    }
  }
  return std::nullopt;
}

// "--nivel= Debug " gives "debug"; an absent option or one with no value gives an empty string.
QString nivel(const QStringList& args) { return opcao(args, QStringLiteral("nivel")).value_or(QString()).trimmed().toLower(); }

}  // namespace CommandLine
