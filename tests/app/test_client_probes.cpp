// The Tesselink and Spoolhaven probes over uninstall entries in temporary roots.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "memory_secure_store.h"
#include "platform/linux/ini_installed_products.h"
#include "routes/client_probe_routes.h"
#include "service_test.h"

namespace {

// Store key TesselinkRoute writes the found install folder under. Every case seeds it with
// "/antiga" first, so a case that stores nothing still shows that value afterwards.
const QString kPasta = QString::fromUtf8(SecureStore::kDirectoryTesselink);

// One file laid out before the probes run. raiz indexes the roots list built in the loop: 0 is
// "maquina", 1 "maquina32" and 2 "usuario".
struct Arquivo {
  int raiz;  // 0, 1 or 2
  const char* nome;
  const char* texto;  // nullptr: a folder under the entry's name (an entry that cannot be read)
};

// One row of the table: the files, the answer expected from TesselinkRoute::processRun, the stored
// folder expected after that run, and the answer expected from SpoolhavenClientRoute::processRun.
struct Caso {
  const char* nome;
  std::vector<Arquivo> arquivos;
  bool tesselink;
  // std::nullopt means the key must be gone afterwards, which the table expects only when an
  // unreadable entry fails the search.
  std::optional<QString> pastaGuardada;  // after a run that started with "/antiga" stored
  bool spoolhaven;
};

TEST(SondasDeClientes, ProbeTable) {
  // In the second row, the root-0 entry lacks UninstallString and is passed over, and the root-2
  // value   "/opt/Tesselink/RDP6"   is stored with its spaces and quotes removed. In the third,
  // a.ini beats b.ini inside root 1 and both come before root 2. The fifth shows a Spoolhaven
  // entry needs only a non-empty InstallSource, with no UninstallString.
  const Caso casos[] = {
      {"nothing installed", {}, false, QStringLiteral("/antiga"), false},
      {"entry without UninstallString is skipped, a later root answers",
       {{0, "a.ini", "DisplayName=Tesselink Client\nInstallLocation=/opt/errada\n"},
        {2, "t.ini", "[Uninstall]\nDisplayName=Tesselink Client\nUninstallString=/opt/t/uninstall\n"
                     "InstallLocation=  \"/opt/Tesselink/RDP6\"  \n"}},
       true, QStringLiteral("/opt/Tesselink/RDP6"), false},
      {"first qualifying entry in sorted order",
       {{1, "b.ini", "DisplayName=Tesselink\nUninstallString=x\nInstallLocation=/b\n"},
        {1, "a.ini", "DisplayName=Tesselink\nUninstallString=x\nInstallLocation=/a\n"},
        {2, "c.ini", "DisplayName=Tesselink\nUninstallString=x\nInstallLocation=/c\n"}},
       true, QStringLiteral("/a"), false},
      {"empty InstallLocation answers true and stores nothing",
       {{0, "t.ini", "DisplayName=Tesselink\nUninstallString=u\nInstallLocation=\n"}}, true, QStringLiteral("/antiga"),
       false},
      {"names compared without case",
       {{0, "t.ini", "displayname=cliente tesselink\nuninstallstring=u\ninstalllocation=/t\n"},
        {0, "s.ini", "DisplayName=spoolhaven print\nInstallSource=/src\n"}},
       true, QStringLiteral("/t"), true},
      {"Spoolhaven without InstallSource",
       {{0, "s.ini", "DisplayName=Spoolhaven\nUninstallString=u\nInstallSource=\n"}}, false, QStringLiteral("/antiga"),
       false},
      {"an unreadable entry fails the search",
       {{0, "t.ini", "DisplayName=Tesselink\nUninstallString=u\nInstallLocation=/t\n"},
        {2, "ruim.ini", nullptr},
        {2, "s.ini", "DisplayName=Spoolhaven\nInstallSource=/src\n"}},
       false, std::nullopt, false},
      {"other files and products are not entries",
       {{0, "leia-me.txt", "DisplayName=Tesselink\nUninstallString=u\n"},
        {0, "o.ini", "DisplayName=Outro\nUninstallString=u\nInstallSource=s\n"}},
       false, QStringLiteral("/antiga"), false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // A fresh temporary directory per row keeps one row's files from reaching the next, and it is
    // removed when the iteration ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The second root does not exist unless an entry is put there: a missing root is skipped.
    const QStringList raizes{dir.filePath(QStringLiteral("maquina")), dir.filePath(QStringLiteral("maquina32")),
                             dir.filePath(QStringLiteral("usuario"))};
    for (const Arquivo& a : caso.arquivos) {
      ASSERT_TRUE(QDir().mkpath(raizes[a.raiz]));
      const QString caminho = raizes[a.raiz] + QLatin1Char('/') + QString::fromUtf8(a.nome);
      if (!a.texto) {
        ASSERT_TRUE(QDir().mkpath(caminho));
        continue;
      }
      // f is destroyed at the end of each pass, which closes the file so its text is on disk
      // before the probes read it.
      QFile f(caminho);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(a.texto);
    }
    IniInstalledProducts produtos(raizes);
    MemorySecureStore store;
    store.valores.insert(kPasta, QStringLiteral("/antiga"));
    TesselinkRoute tesselink(produtos, store);
    EXPECT_EQ(aguardar(tesselink.processRun()), caso.tesselink);
    EXPECT_EQ(aguardar(store.read(kPasta)), caso.pastaGuardada);
    SpoolhavenClientRoute spoolhaven(produtos);
    EXPECT_EQ(aguardar(spoolhaven.processRun()), caso.spoolhaven);
  }
}

// The entry qualifies, yet with falhar set on the store the run is expected to answer false. The
// temporary directory itself is the only root.
TEST(SondasDeClientes, StoreFailureAnswersFalse) {
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("t.ini")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("DisplayName=Tesselink\nUninstallString=u\nInstallLocation=/t\n");
  f.close();
  IniInstalledProducts produtos({dir.path()});
  MemorySecureStore store;
  store.falhar = true;
  TesselinkRoute tesselink(produtos, store);
  EXPECT_FALSE(aguardar(tesselink.processRun()));
}

}  // namespace
