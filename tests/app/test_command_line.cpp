/*
 * Checks the static helpers of CommandLine against a table of argument lists. temFlag matches only
 * the exact --long or -short spelling, while nivel takes the first --nivel value, given as
 * --nivel=value or as the next argument, trimmed and lower-cased. opcao is tested apart to keep an
 * absent option, nullopt, distinct from an empty value.
 */
#include <gtest/gtest.h>

#include "infra/command_line.h"

namespace {

struct Caso {
  const char* nome;
  QStringList args;
  bool logLigado;
  QString nivel;
};

// Builds a QStringList from UTF-8 literals so each table row fits on one line.
QStringList L(std::initializer_list<const char*> a) {
  QStringList l;
  for (const char* s : a) l << QString::fromUtf8(s);
  return l;
}

TEST(CommandLine, OptionTable) {
  // A next argument that is itself an option is not taken as the value, so for --nivel followed by
  // --nivel=warn the scan reaches the second option and yields "warn".
  const Caso casos[] = {
      {"no arguments", {}, false, QString()},
      {"long flag", L({"--ativalog"}), true, QString()},
      {"short flag", L({"-l"}), true, QString()},
      {"flag with text appended is no flag", L({"-lx", "--ativalogs", "--ativalog=1"}), false, QString()},
      {"level in one argument", L({"--nivel=DEBUG"}), false, QStringLiteral("debug")},
      {"level in the next argument, trimmed", L({"--nivel", " Debug "}), false, QStringLiteral("debug")},
      {"level as the last argument is absent", L({"-l", "--nivel"}), true, QString()},
      {"level followed by the short flag is absent, flag still on", L({"--nivel", "-l"}), true, QString()},
      {"scan goes on after an absent level", L({"--nivel", "--nivel=warn"}), false, QStringLiteral("warn")},
      {"first level wins", L({"--nivel=info", "--nivel", "debug"}), false, QStringLiteral("info")},
      {"empty value in one argument", L({"--nivel="}), false, QString()},
      {"prefix of the option name is not the option", L({"--niveis=debug", "--nive", "debug"}), false, QString()},
      {"value kept whole but lower-cased", L({"--nivel=  Info Extra  "}), false, QStringLiteral("info extra")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(CommandLine::temFlag(c.args, QStringLiteral("ativalog"), QStringLiteral("l")), c.logLigado);
    EXPECT_EQ(CommandLine::nivel(c.args), c.nivel);
  }
}

TEST(CommandLine, OpcaoDistinguishesAbsentFromEmpty) {
  EXPECT_FALSE(CommandLine::opcao(L({"--nivel"}), QStringLiteral("nivel")).has_value());
  EXPECT_EQ(CommandLine::opcao(L({"--nivel="}), QStringLiteral("nivel")), QString());
  EXPECT_EQ(CommandLine::opcao(L({"--nivel", "x y"}), QStringLiteral("nivel")), QStringLiteral("x y"));
}

}  // namespace
