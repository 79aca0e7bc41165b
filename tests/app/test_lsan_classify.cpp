// scripts/lsan-classify.awk sets an AddressSanitizer report file apart only when every direct leak in
// it was allocated at a library call site that scripts/lsan.supp lists: a leak of ours, a leak at any
// other place of the same library or any other error in the same file keeps it a finding.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// The lines the sorter printed: the report files it set apart.
QString separados(const QString& relatorio) {
  // Writes the report as the only file, asan.1, in a fresh temporary directory and runs awk with
  // the suppression list before the report. It returns awk's output with that directory's path
  // stripped, so a report that is set apart comes back as "asan.1" and a report that is kept comes
  // back empty.
  QTemporaryDir pasta;
  EXPECT_TRUE(pasta.isValid());
  const QString caminho = pasta.filePath(QStringLiteral("asan.1"));
  QFile r(caminho);
  EXPECT_TRUE(r.open(QIODevice::WriteOnly));
  r.write(relatorio.toUtf8());
  r.close();
  QProcess awk;
  // SCRIPTS_DIR is joined to the file names by literal concatenation, so it has to be a string
  // literal macro.
  awk.start(QStringLiteral("awk"), {QStringLiteral("-f"), QStringLiteral(SCRIPTS_DIR "/lsan-classify.awk"),
                                    QStringLiteral(SCRIPTS_DIR "/lsan.supp"), caminho});
  // waitForFinished gives false after 30 s. A non-zero exit code prints awk's standard error
  // beside the failure.
  EXPECT_TRUE(awk.waitForFinished(30000));
  EXPECT_EQ(awk.exitCode(), 0) << awk.readAllStandardError().toStdString();
  // trimmed drops the trailing newline, and remove strips "<dir>/", so the result does not depend
  // on where the temporary directory was made.
  return QString::fromUtf8(awk.readAllStandardOutput()).trimmed().remove(pasta.path() + QLatin1Char('/'));
}

// A report as the app's second start wrote it (Qt's AT-SPI bridge's key event copy), with `mais`
// after its leaks.
constexpr const char* kCabecalho = "\n=================================================================\n"
                                   "==19699==ERROR: LeakSanitizer: detected memory leaks\n\n";
// Frame #0 is the sanitizer's own operator new, so the site that decides a case is frame #1.
constexpr const char* kNovo = "    #0 0x7fc620eb94c8 in operator new(unsigned long) "
                              "../../../../src/libsanitizer/asan/asan_new_delete.cpp:95\n";
// This frame has no symbol: the library path with offset 0x436349 is all that names it. The
// "another place" case changes only that offset, to 0x436350.
constexpr const char* kCopiaDaTecla = "    #1 0x7fc620236349  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436349)\n";
// An indirect leak that passes through libQt6Core and an unknown module. The first case shows it
// does not keep the file a finding.
constexpr const char* kTexto =
    "Indirect leak of 20 byte(s) in 1 object(s) allocated from:\n"
    "    #0 0x7fc620eb89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69\n"
    "    #1 0x7fc61f1f72b2 in QArrayData::allocate(QArrayData**, long long, long long, long long, "
    "QArrayData::AllocationOption) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1f72b2)\n"
    "    #2 0xc3b7df6cbbc968ff  (<unknown module>)\n\n";
// 88 bytes direct plus 20 indirect gives 108 in 2 allocations, matching the first case.
constexpr const char* kResumo = "SUMMARY: AddressSanitizer: 108 byte(s) leaked in 2 allocation(s).\n";

// Every direct leak in these cases claims 88 bytes in one object. The trailing blank line ends the
// entry, as in a real report.
std::string direto(const std::string& pilha) {
  return "Direct leak of 88 byte(s) in 1 object(s) allocated from:\n" + pilha + "\n";
}

// Allocator, then the unnamed libQt6Gui frame at the listed offset.
const std::string kDaPonte = direto(std::string(kNovo) + kCopiaDaTecla);
// Frame #1 lies in the program's own binary and sources.
const std::string kNosso = direto(std::string(kNovo) +
                                  "    #1 0x55d0c0001200 in Janela::abrir() /src/app/janela.cpp:40 (/build/bin/prog+0x1200)\n"
                                  "    #2 0x55d0c0001300 in main /src/app/main.cpp:12 (/build/bin/prog+0x1300)\n");

struct Caso {
  const char* nome;
  std::string relatorio;
  bool separado;
};

TEST(LsanClassify, OnlyLeaksAtAListedLibrarySiteAreSetApart) {
  const Caso casos[] = {
      {"the bridge's key event copy and its text", kCabecalho + kDaPonte + kTexto + kResumo, true},
      {"the same site named, had the library its symbols",
       kCabecalho +
           direto(std::string(kNovo) + "    #1 0x7fc620236349 in QSpiApplicationAdaptor::eventFilter(QObject*, "
                                       "QEvent*) (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436349)\n") +
           kResumo,
       true},
      {"a leak of ours beside it", kCabecalho + kDaPonte + kTexto + kNosso + kResumo, false},
      {"a leak of ours alone", kCabecalho + kNosso + kResumo, false},
      {"another place of the same library",
       kCabecalho + direto(std::string(kNovo) + "    #1 0x7fc620236349  (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x436350)\n") +
           kResumo,
       false},
      {"the site reached below a frame of ours",
       kCabecalho + direto(std::string(kNovo) +
                           "    #1 0x55d0c0001200 in Janela::abrir() /src/app/janela.cpp:40 (/build/bin/prog+0x1200)\n" +
                           kCopiaDaTecla) +
           kResumo,
       false},
      {"a stack that ends at the allocator", kCabecalho + direto(kNovo) + kResumo, false},
      {"an error of another kind in the same process",
       "==19699==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n" + std::string(kCabecalho) +
           kDaPonte + kResumo,
       false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Set apart means exactly "asan.1"; kept means an empty string.
    EXPECT_EQ(separados(QString::fromStdString(c.relatorio)), c.separado ? QStringLiteral("asan.1") : QString());
  }
}

}  // namespace
