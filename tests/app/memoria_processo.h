// Memory and processor figures of a program the test started, from /proc/<pid>/status and its
// stat lines.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

// Whether the figures measured on the program are its own: AddressSanitizer keeps freed memory in
// quarantine (256 MiB by default) and ThreadSanitizer adds shadow memory, and both slow every step
// of the interface thread, so under either the memory and the window's answers measure the
// sanitizer. Bounds on them are checked in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMedidasSaoDoPrograma = false;
#else
constexpr bool kMedidasSaoDoPrograma = true;
#endif

// A figure of /proc/<pid>/status in bytes ("VmHWM": the peak of resident memory, "VmRSS": the
// resident memory now), 0 when unread.
inline qint64 memoriaDe(qint64 pid, const char* campo) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray prefixo = QByteArray(campo) + ':';
  for (const QByteArray& linha : f.readAll().split('\n')) {
    if (linha.startsWith(prefixo)) return linha.mid(prefixo.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

// Processor time (user + system) in seconds from a /proc stat line: the thread's from
// /proc/<pid>/task/<tid>/stat, the whole process's from /proc/<pid>/stat; -1 when unread. The
// interface thread is the one whose id is the process's.
inline double processadorDe(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray linha = f.readAll();
  // The command's name may hold blanks and parentheses: the fields follow its last ')'.
  const qsizetype fim = linha.lastIndexOf(')');
  if (fim < 0) return -1;
  const QList<QByteArray> campos = linha.mid(fim + 2).split(' ');
  // utime and stime are the stat line's 14th and 15th fields; the split begins at its 3rd.
  if (campos.size() < 13) return -1;
  const double tiques = static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(campos.at(11).toLongLong() + campos.at(12).toLongLong()) / tiques;
}
inline double processadorDaInterface(qint64 pid) {
  return processadorDe(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
}
inline double processadorDoPrograma(qint64 pid) { return processadorDe(QStringLiteral("/proc/%1/stat").arg(pid)); }
