#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// The current call stack as text, one frame a line (glibc backtrace). C++ exceptions carry
// no stack of their own, so the app's errors capture one where they are thrown.
QString stackAtual(int pular = 1);

// Base of the app's errors: a Portuguese message for the user and the stack where it was thrown.
class ErroApp : public std::runtime_error {
 public:
  explicit ErroApp(const QString& mensagem);
  QString mensagem() const { return QString::fromUtf8(what()); }
  const QString& stack() const { return _stack; }

 private:
  QString _stack;
};

// The text of any caught exception, and its stack when it has one.
QString textoDoErro(const std::exception& e);
QString stackDoErro(const std::exception& e);
