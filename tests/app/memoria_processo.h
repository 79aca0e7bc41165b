// Memory figures of a program the test started, from /proc/<pid>/status.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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
