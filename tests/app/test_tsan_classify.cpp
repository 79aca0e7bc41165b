// scripts/tsan-classify.awk sets a ThreadSanitizer report apart as the libraries' own only when
// no frame of any of its access stacks is the project's: a race of ours reached through Qt's code
// (our frame below Qt's) is a finding.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <span>
#include <thread>

namespace {

// Where the sorter sent each report: the number of reports in each output.
struct Ordem {
  // Counts the reports the sorter wrote to the library output, saida.biblioteca.
  int daBiblioteca = 0;
  // Counts the reports the sorter wrote to the findings output, saida.achados.
  int achados = 0;
};

// Counts the reports in one output file. A file that cannot be opened reads as 0, so an output the
// sorter never created counts as empty. That lets a case that expects no report on that side pass.
int relatoriosEm(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  // Each report opens with exactly one "WARNING: ThreadSanitizer:" line. The closing "SUMMARY:
  // ThreadSanitizer:" line does not match, so each report is counted once.
  return static_cast<int>(f.readAll().count("WARNING: ThreadSanitizer:"));
}

// Sorts the reports of `pasta` with `modulos` as the project's modules.
Ordem classificar(const QString& pasta, const QStringList& modulos) {
  // The module list is written before the reports are gathered. Its name does not match the tsan*
  // filter, so it never becomes an input. Its path reaches awk through the modules variable.
  const QString lista = QDir(pasta).filePath(QStringLiteral("modulos"));
  QFile m(lista);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning void
  // and this one returns an Ordem.
  EXPECT_TRUE(m.open(QIODevice::WriteOnly));
  for (const QString& nome : modulos) m.write((nome + QLatin1Char('\n')).toUtf8());
  m.close();
  QStringList relatorios;
  // Only files starting with "tsan" are inputs, which is the prefix the live test gives
  // ThreadSanitizer's log_path. The module list and the two saida.* outputs in the same folder are
  // left out.
  for (const QFileInfo& f : QDir(pasta).entryInfoList({QStringLiteral("tsan*")}, QDir::Files))
    relatorios << f.absoluteFilePath();
  // An empty list would run awk with no report operands, so the folder is named in the failure.
  EXPECT_FALSE(relatorios.isEmpty()) << "no report in " << pasta.toStdString();
  const QString proprios = QDir(pasta).filePath(QStringLiteral("saida.biblioteca"));
  const QString achados = QDir(pasta).filePath(QStringLiteral("saida.achados"));
  QProcess awk;
  // Merged channels let awk's error messages, not only its output, appear in the failure message
  // below.
  awk.setProcessChannelMode(QProcess::MergedChannels);
  // The module list and the two output paths are passed as awk variables, and every gathered
  // report file follows the script as an operand.
  awk.start(QStringLiteral("awk"), QStringList{QStringLiteral("-v"), QStringLiteral("modules=") + lista,
                                               QStringLiteral("-v"), QStringLiteral("own=") + proprios,
                                               QStringLiteral("-v"), QStringLiteral("found=") + achados,
                                               QStringLiteral("-f"), QStringLiteral(SCRIPTS_DIR "/tsan-classify.awk")} +
                                       relatorios);
  EXPECT_TRUE(awk.waitForFinished(30000));
  EXPECT_EQ(awk.exitCode(), 0) << awk.readAll().toStdString();
  // Each output is counted independently, so one report written to both sides would count on both
  // sides.
  return {relatoriosEm(proprios), relatoriosEm(achados)};
}

// Frames as ThreadSanitizer prints them; "prog" is the project's module in every case.
constexpr const char* kCabecalho = "==================\nWARNING: ThreadSanitizer: data race (pid=1)\n";
// Two frames shared by kNosso2, kNosso3 and kSoQt: the sanitizer's realloc interceptor, then Qt's
// reallocation. Both are outside "prog", so whether a project frame follows decides each of those
// stacks.
constexpr const char* kRealloc =
    "    #0 realloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:680 (libtsan.so.2+0x4302f)\n"
    "    #1 QArrayData::reallocateUnaligned(QArrayData*, void*, long long, long long) <null> (libQt6Core.so.6+0x1f7367)\n";
// The SUMMARY line names a Qt module whatever stacks precede it. A case's sorting therefore cannot
// come from the summary alone.
constexpr const char* kFim = "\nSUMMARY: ThreadSanitizer: data race (libQt6Core.so.6+0x1f7367)\n==================\n";

// One report and the counts it must produce. The name is shown through SCOPED_TRACE when a check
// fails.
struct Caso {
  const char* nome;
  std::string relatorio;
  Ordem esperada;
};

// A race of thread T2 (the first access, named `fio` when given) with thread T1.
std::string corrida(const std::string& primeira, const std::string& anterior, const std::string& fio = "") {
  // Builds a race with `primeira` as T2's write and `anterior` as T1's earlier write. For example,
  // fio "QNetworkAccessM" yields "Thread T2 'QNetworkAccessM' (tid=2, running)". The creating
  // stack always holds main in prog. Cases built here that expect {1, 0} show that this stack is
  // not treated as an access.
  return std::string(kCabecalho) + "  Write of size 8 at 0x7b8400000000 by thread T2:\n" + primeira +
         "\n  Previous write of size 8 at 0x7b8400000000 by thread T1:\n" + anterior +
         "\n  Thread T2" + (fio.empty() ? "" : " '" + fio + "'") + " (tid=2, running) created by main thread at:\n"
         "    #0 pthread_create tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)\n"
         "    #1 main /src/prog.cpp:12 (prog+0x1200)\n" +
         kFim;
}

// Project frame at #2, directly under Qt's realloc.
const std::string kNosso2 = std::string(kRealloc) +
                            "    #2 acrescentar /src/prog.cpp:7 (prog+0x12fa)\n"
                            "    #3 std::thread::_State::_M_run /usr/include/c++/12/bits/std_thread.h:210 (prog+0x12fa)\n"
                            "    #4 <null> <null> (libstdc++.so.6+0xd44a2)\n";
// Project frame at #3, under two of Qt's frames. It is the shape of a race of ours reached through
// QString::append.
const std::string kNosso3 = std::string(kRealloc) +
                            "    #2 QString::append(QChar) <null> (libQt6Core.so.6+0x2a0010)\n"
                            "    #3 acrescentar /src/prog.cpp:7 (prog+0x12b8)\n"
                            "    #4 <null> <null> (libstdc++.so.6+0xd44a2)\n";
// Only the sanitizer's and Qt's frames, with no project frame.
const std::string kSoQt = std::string(kRealloc) +
                          "    #2 QThreadPoolThread::run() <null> (libQt6Core.so.6+0x11e2c8)\n"
                          "    #3 <null> <null> (libQt6Core.so.6+0x118f8a)\n";
// Only GLib frames.
const std::string kSoGlib =
    "    #0 g_main_context_dispatch <null> (libglib-2.0.so.0+0x54c9c)\n"
    "    #1 <null> <null> (libglib-2.0.so.0+0x82a5d)\n";

// The project's own thread made an atomic change of a Qt count (inlined), Qt freed the data later.
const std::string kContagemQt =
    std::string(kCabecalho) +
    "  Write of size 8 at 0x7b0c00001000 by thread T3:\n"
    "    #0 operator delete(void*) tsan_new_delete.cpp:126 (libtsan.so.2+0x8a0d0)\n"
    "    #1 QArrayData::deallocate <null> (libQt6Core.so.6+0x1f7400)\n"
    "    #2 QThreadPoolThread::run() <null> (libQt6Core.so.6+0x11e2c8)\n"
    "\n  Previous atomic write of size 4 at 0x7b0c00001000 by main thread:\n"
    "    #0 __tsan_atomic32_fetch_add tsan_interface_atomic.cpp:616 (libtsan.so.2+0x7e5f6)\n"
    "    #1 QtPrivate::RefCount::ref /usr/include/qt6/QtCore/qrefcount.h:40 (prog+0x3010)\n"
    "    #2 main /src/prog.cpp:20 (prog+0x3200)\n" +
    kFim;

// A thread leak has no access stacks at all, only the creating stack inside Qt. The cases expect
// it to be a finding.
const std::string kVazamento =
    "==================\nWARNING: ThreadSanitizer: thread leak (pid=1)\n"
    "  Thread T1 (tid=2, finished) created by main thread at:\n"
    "    #0 pthread_create tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)\n"
    "    #1 <null> <null> (libQt6Core.so.6+0x118f8a)\n"
    "\nSUMMARY: ThreadSanitizer: thread leak (libQt6Core.so.6+0x118f8a)\n==================\n";

// Each case's report alone, sorted with "prog" as the project's module.
void conferir(std::span<const Caso> casos) {
  // Each case gets its own folder, so the reports and outputs of one case never reach another.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    // Named tsan.1 so that the tsan* filter in classificar picks it up.
    QFile r(pasta.filePath(QStringLiteral("tsan.1")));
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.write(c.relatorio.c_str());
    r.close();
    // "prog" matches the "(prog+0x...)" module tag that the project frames carry.
    const Ordem o = classificar(pasta.path(), {QStringLiteral("prog")});
    EXPECT_EQ(o.daBiblioteca, c.esperada.daBiblioteca);
    EXPECT_EQ(o.achados, c.esperada.achados);
  }
}

// The two sides of the hand-overs inside Qt, GLib and the C library that are set apart by name;
// "prog" frames below them are our calls into the library.
std::string pilha(const char* runtime, const std::string& frames) {
  // Frame #0 is the runtime call the sanitizer intercepted, and the given frames follow it
  // unchanged.
  return std::string("    #0 ") + runtime + " tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)\n" + frames;
}
// A project frame placed under many library stacks. Pairs containing it still expect {1, 0}: with
// kEspera, for example, the wait side holds this frame, yet destroy-after-wait is set apart.
// Replacing the partner with kNossoTexto turns the same first side into a finding.
const std::string kNossaChamada = "    #2 lerPeloBarramento /src/prog.cpp:155 (prog+0x2429e8)\n";
// A QWaitCondition's mutex being destroyed. It is only set apart when paired with its wait,
// kEspera.
const std::string kDestroiEspera = pilha("pthread_mutex_destroy", "    #1 QWaitCondition::~QWaitCondition() <null> (libQt6Core.so.6+0x253c1f)\n");
const std::string kEspera =
    pilha("pthread_cond_wait", "    #1 QWaitCondition::wait(QMutex*, QDeadlineTimer) <null> (libQt6Core.so.6+0x253e7c)\n" + kNossaChamada);
// A posted event deleted in sendPostedEvents, paired with its creation in invokeMethodImpl.
const std::string kApagaEvento = pilha(
    "operator delete(void*, unsigned long)",
    "    #1 QCoreApplicationPrivate::sendPostedEvents(QObject*, int, QThreadData*) <null> (libQt6Core.so.6+0x123aa0)\n");
const std::string kCriaEvento = pilha(
    "operator new(unsigned long)",
    "    #1 QMetaObject::invokeMethodImpl(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*) <null> "
    "(libQt6Core.so.6+0x16d0a0)\n" + kNossaChamada);
// Our own code (inlined from Qt's headers into ours) writing or reading the memory.
const std::string kNossoTexto =
    "    #0 QArrayDataPointer<char16_t>::QArrayDataPointer(QArrayDataPointer<char16_t> const&) qarraydatapointer.h:33 "
    "(prog+0x24de91)\n" + kNossaChamada;
// GLib's write paired with GLib's eventfd. The same write against kNossoTexto is a finding.
const std::string kGlib = pilha("write", "    #1 <null> <null> (libglib-2.0.so.0+0xa3ae6)\n" + kNossaChamada);
const std::string kGlibEventfd = pilha("eventfd", "    #1 <null> <null> (libglib-2.0.so.0+0xa3ca9)\n");
// tzset freeing the time zone is set apart against a lost stack or tzset's own strdup. Our free,
// kNossoLibera, against that strdup is a finding.
const std::string kFusoLibera = pilha("free", "    #1 tzset_internal time/tzset.c:401 (libc.so.6+0xc5168)\n" + kNossaChamada);
// The sanitizer's text for an access stack it could not restore.
const std::string kPerdida = "    [failed to restore the stack]\n";
const std::string kStrdup = pilha("malloc", "    #1 __GI___strdup string/strdup.c:42 (libc.so.6+0x9e9a9)\n" + kNossaChamada);
const std::string kNossoLibera = pilha("free", kNossaChamada);
const std::string kListaDeEventos =
    "    #0 memmove sanitizer_common_interceptors.inc:810 (libtsan.so.2+0x5dc76)\n"
    "    #1 <null> <null> (libQt6Core.so.6+0x1edc4c)\n" + kNossaChamada;
// It differs from kListaDeEventos only in Qt's offset, and the two cases paired with kPerdida
// expect opposite results. The exception is tied to that exact frame, not to memmove in Qt.
const std::string kOutroMemmoveDoQt =
    "    #0 memmove sanitizer_common_interceptors.inc:810 (libtsan.so.2+0x5dc76)\n"
    "    #1 <null> <null> (libQt6Core.so.6+0x1edd10)\n" + kNossaChamada;
// Qt's memcmp read paired with Qt's allocation is set apart only when the thread is named
// QNetworkAccessM or QDBusConnection. Named "qualidade-conex", or unnamed, the same pair is a
// finding.
const std::string kLeituraDoQt =
    pilha("memcmp", "    #1 QtPrivate::compareMemory(QByteArrayView, QByteArrayView) <null> (libQt6Core.so.6+0x1b68f7)\n");
const std::string kAlocaPeloQt = pilha(
    "malloc",
    "    #1 QArrayData::allocate(QArrayData**, long long, long long, long long, QArrayData::AllocationOption) <null> "
    "(libQt6Core.so.6+0x1f72b2)\n" + kNossaChamada);

// A QReadWriteLock's mutex. It is set apart against memory from Qt's free list, kListaLivreDoQt,
// but not against our own new[], kNovoNosso.
const std::string kTravaDeLeitura = pilha("pthread_mutex_lock", "    #1 QReadWriteLock::unlock() <null> (libQt6Core.so.6+0x2549b0)\n");
const std::string kListaLivreDoQt =
    pilha("operator new[](unsigned long)", "    #1 <null> <null> (libQt6Core.so.6+0x251aed)\n" + kNossaChamada);
const std::string kNovoNosso = pilha("operator new[](unsigned long)", kNossaChamada);

// libdbus's malloc paired with libdbus's free on the QDBusConnection thread.
const std::string kLibdbus = pilha("malloc", "    #1 <null> <null> (libdbus-1.so.3+0x15766)\n" + kNossaChamada);
const std::string kLibdbusNoFio = pilha("free", "    #1 <null> <null> (libdbus-1.so.3+0x3b503)\n");
// The xcb queue's allocation against Qt's xcb event processing. It is set apart on QXcbEventQueue,
// but is a finding on a thread named "chaveiro".
const std::string kFilaDoXcb = pilha("malloc", "    #1 <null> <null> (libxcb.so.1+0xf872)\n");
const std::string kEventoDoXcb = pilha(
    "free", "    #1 QXcbConnection::processXcbEvents(QFlags<QEventLoop::ProcessEventsFlag>) <null> (libQt6XcbQpa.so.6+0x3c4b5)\n" +
                kNossaChamada);
// Our inline code reading (the later access) or writing what Qt's network thread allocated.
std::string acessoNosso(const char* tipo) {
  // The later access is by the main thread through kNossoTexto, which is a project frame. The
  // earlier one is Qt's allocation on T2 'QNetworkAccessM'. The cases expect "Read" and "Atomic
  // write" to be set apart, and "Write" to be a finding.
  return std::string(kCabecalho) + "  " + tipo + " of size 8 at 0x7b0c00009a30 by main thread:\n" + kNossoTexto +
         "\n  Previous write of size 8 at 0x7b0c00009a30 by thread T2:\n" + pilha("malloc", "    #1 QArrayData::allocate("
         "QArrayData**, long long, long long, long long, QArrayData::AllocationOption) <null> (libQt6Core.so.6+0x1f72b2)\n") +
         "\n  Thread T2 'QNetworkAccessM' (tid=2, running) created by main thread at:\n"
         "    #0 pthread_create tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)\n" + kFim;
}

TEST(TsanClassify, AHandOverInsideALibraryIsSetApartByTheExactPairOfItsCalls) {
  // Each entry pairs two sides. Most named hand-overs appear twice, once with a matching partner
  // expecting {1, 0} and once with a changed side expecting {0, 1}.
  const Caso casos[] = {
      {"a wait condition destroyed after its wait", corrida(kDestroiEspera, kEspera), {1, 0}},
      {"a wait condition destroyed, our own write before", corrida(kDestroiEspera, kNossoTexto), {0, 1}},
      {"a posted event deleted where it was delivered", corrida(kApagaEvento, kCriaEvento), {1, 0}},
      {"a posted event's memory written by our code", corrida(kApagaEvento, kNossoTexto), {0, 1}},
      {"GLib's wake-up on two threads", corrida(kGlib, kGlibEventfd), {1, 0}},
      {"GLib against our own code", corrida(kGlib, kNossoTexto), {0, 1}},
      {"the time zone freed by tzset, the other side lost", corrida(kFusoLibera, kPerdida), {1, 0}},
      {"the time zone freed by tzset, strdup'ed by tzset", corrida(kFusoLibera, kStrdup), {1, 0}},
      {"our free against strdup", corrida(kNossoLibera, kStrdup), {0, 1}},
      {"the list of posted events, the other side lost", corrida(kListaDeEventos, kPerdida), {1, 0}},
      {"another memmove of Qt's, the other side lost", corrida(kOutroMemmoveDoQt, kPerdida), {0, 1}},
      {"Qt's network thread reads what Qt made for our call", corrida(kLeituraDoQt, kAlocaPeloQt, "QNetworkAccessM"),
       {1, 0}},
      {"Qt's D-Bus thread reads what Qt made for our call", corrida(kLeituraDoQt, kAlocaPeloQt, "QDBusConnection"),
       {1, 0}},
      {"Qt's network thread reads what our own code wrote", corrida(kLeituraDoQt, kNossoTexto, "QNetworkAccessM"),
       {0, 1}},
      {"a thread of ours reads what Qt made for our call", corrida(kLeituraDoQt, kAlocaPeloQt, "qualidade-conex"),
       {0, 1}},
      {"a thread of Qt's, unnamed, reads what Qt made", corrida(kLeituraDoQt, kAlocaPeloQt), {0, 1}},
      {"a read-write lock's part from Qt's free list", corrida(kTravaDeLeitura, kListaLivreDoQt), {1, 0}},
      {"a read-write lock's mutex in memory we allocated", corrida(kTravaDeLeitura, kNovoNosso), {0, 1}},
      {"libdbus on two threads", corrida(kLibdbusNoFio, kLibdbus, "QDBusConnection"), {1, 0}},
      {"libdbus against our own code", corrida(kLibdbusNoFio, kNossoTexto, "QDBusConnection"), {0, 1}},
      {"Qt's X11 event queue", corrida(kFilaDoXcb, kEventoDoXcb, "QXcbEventQueue"), {1, 0}},
      {"the X11 event queue's side on a thread of ours", corrida(kFilaDoXcb, kEventoDoXcb, "chaveiro"), {0, 1}},
      {"an answer Qt's network thread allocated, read by us", acessoNosso("Read"), {1, 0}},
      {"an answer Qt's network thread allocated, its count changed by us", acessoNosso("Atomic write"), {1, 0}},
      {"an answer Qt's network thread allocated, written by us", acessoNosso("Write"), {0, 1}},
      {"one QString appended on two threads", corrida(kNosso3, kNosso3, "QNetworkAccessM"), {0, 1}},
  };
  // The array converts to the span that conferir takes.
  conferir(casos);
}

// The later access an atomic one of ours, as the sanitizer writes it ("Atomic write ...").
const std::string kAtomicoNosso =
    std::string(kCabecalho) + "  Atomic write of size 4 at 0x7b0c00001000 by thread T2:\n"
    "    #0 __tsan_atomic32_fetch_add tsan_interface_atomic.cpp:616 (libtsan.so.2+0x7e5f6)\n" + kNossaChamada +
    "\n  Previous write of size 8 at 0x7b0c00001000 by thread T1:\n" + kSoQt + kFim;

TEST(TsanClassify, EachReportIsAFindingWhenAnyFrameOfAnAccessIsTheProjects) {
  // The creating stack's main frame is in prog in every corrida report. kSoQt against kSoGlib
  // expecting {1, 0} shows that only access stacks decide.
  const Caso casos[] = {
      {"an atomic access of ours, the later one", kAtomicoNosso, {0, 1}},
      {"our frame just below Qt's allocation, both threads", corrida(kNosso2, kNosso2), {0, 1}},
      {"our frame third, below two of Qt's", corrida(kNosso3, kNosso3), {0, 1}},
      {"ours only in the earlier access", corrida(kSoQt, kNosso3), {0, 1}},
      {"Qt's pool and GLib's loop only (the creating stack is not an access)", corrida(kSoQt, kSoGlib), {1, 0}},
      {"Qt's count changed by ours, freed by Qt", kContagemQt, {1, 0}},
      {"a leaked thread", kVazamento, {0, 1}},
  };
  conferir(casos);
}

#if defined(__SANITIZE_THREAD__)

// Run only as the child of the test below: two threads append to one text without a lock.
TEST(TsanCorridaFilho, DISABLED_DoisFiosNumTexto) {
  // Two threads each append 2000 characters to one QString with no lock, so their reallocations
  // race. The DISABLED_ prefix keeps this test out of ordinary runs.
  QString texto;
  const auto acrescentar = [&texto] {
    for (int i = 0; i < 2000; ++i) texto.append(QLatin1Char('x'));
  };
  std::thread a(acrescentar);
  std::thread b(acrescentar);
  a.join();
  b.join();
  EXPECT_FALSE(texto.isEmpty());
}

// The same race made by this program under the project's options and suppressions.
TEST(TsanClassify, ALiveRaceOnOneQStringIsAFinding) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  QProcess filho;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // log_path puts the child's reports as tsan.<pid> files in the temporary folder, where
  // classificar's tsan* filter finds them. exitcode=0 stops a reported race from changing the
  // child's exit status.
  env.insert(QStringLiteral("TSAN_OPTIONS"),
             QStringLiteral("log_path=%1/tsan:suppressions=%2/tsan.supp:second_deadlock_stack=1:history_size=4:exitcode=0")
                 .arg(pasta.path(), QStringLiteral(SCRIPTS_DIR)));
  filho.setProcessEnvironment(env);
  filho.setProcessChannelMode(QProcess::MergedChannels);
  // The child is this same binary. --gtest_also_run_disabled_tests together with the filter runs
  // only the racing test.
  filho.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=TsanCorridaFilho.DISABLED_DoisFiosNumTexto")});
  ASSERT_TRUE(filho.waitForFinished(120000));
  // With exitcode=0, a non-zero status means the child test itself failed or crashed, not that a
  // race was reported.
  ASSERT_EQ(filho.exitCode(), 0) << filho.readAll().toStdString();
  // The project's module is this binary's file name, the tag its own frames carry in the reports.
  const Ordem o = classificar(pasta.path(), {QFileInfo(QCoreApplication::applicationFilePath()).fileName()});
  EXPECT_EQ(o.daBiblioteca, 0);
  // At least one finding, since the loops can trigger the race more than once and each report is
  // counted.
  EXPECT_GE(o.achados, 1);
}

#endif

}  // namespace
