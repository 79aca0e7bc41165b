#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The two options of the access app's command line (arguments without the program name).
namespace CommandLine {

// True when any argument equals "--" + name or "-" + short name (whole-argument equality).
bool temFlag(const QStringList& args, const QString& nome, const QString& curto);

// The raw value of "--name=value" or "--name value"; nothing when absent. A "--name" whose next
// argument is missing or begins with "-" yields nothing there, and the scan goes on from that
// next argument.
std::optional<QString> opcao(const QStringList& args, const QString& nome);

// The "nivel" value as start-up uses it: trimmed, lower-cased, empty when absent.
QString nivel(const QStringList& args);

}  // namespace CommandLine
