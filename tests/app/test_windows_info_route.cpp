// Inventory of the diagnostics: the cleaning and heading rules, printer and hardware records,
// this system's collectors on fixture trees, and printers from the test services' cupsd.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "cups_fixture.h"
#include "infra/erro_app.h"
#include "modules/modulos_abi.h"
#include "routes/windows_info_route.h"
#include "scoped_env.h"
#include "servidor_gotejando.h"

namespace {

// An inventory of fixed blocks per class; a class listed in `falhas` throws.
class InventarioFixo : public SystemInventory {
 public:
  QMap<QString, QStringList> blocos;
  QMap<QString, QString> falhas;
  QStringList instancias(const QString& classe) override {
    if (falhas.contains(classe)) throw ErroApp(falhas.value(classe));
    return blocos.value(classe);
  }
};

void escrever(const QTemporaryDir& dir, const QString& caminho, const QByteArray& conteudo) {
  QDir(dir.path()).mkpath(QFileInfo(caminho).path());
  QFile f(dir.filePath(caminho));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << caminho.toStdString();
  f.write(conteudo);
}

QString falha(const char* classe, const char* erro) {
  return QStringLiteral("Falha ao carrregar informações da chave ") + QString::fromUtf8(classe) +
         QStringLiteral(" - Erro: ") + QString::fromUtf8(erro);
}

}  // namespace

TEST(WindowsInfoRouteLimpeza, PartesEValores) {
  const struct {
    const char* nome;
    const char* texto;
    QStringList partes;
  } casos[] = {
      {"blanks inside values go", "Name : Laser Printer 1\r\n", {"Name: LaserPrinter1"}},
      {"colon in a value is spread", "DeviceID : C:\r\nSize : 10\r\n", {"DeviceID: C: ", "Size: 10"}},
      {"line feeds alone do not split", "Name : a\nB : c\n", {"Name: aB: c"}},
      {"blank lines make no parts", "\r\n\r\nName : x\r\n\r\n\r\n", {"Name: x"}},
      {"no colon", "solto\r\n", {"solto"}},
      {"empty", "", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(WindowsInfoRoute::limpar(QString::fromUtf8(c.texto)), c.partes);
  }
  EXPECT_EQ(WindowsInfoRoute::valor(QStringLiteral("DeviceID: C: ")), QString());
  EXPECT_EQ(WindowsInfoRoute::valor(QStringLiteral("PortName: ipp: //h/q")), QStringLiteral("//h/q"));
  EXPECT_EQ(WindowsInfoRoute::valor(QStringLiteral("Name: x")), QStringLiteral("x"));
}

TEST(WindowsInfoRouteLimpeza, Cabecalhos) {
  const QStringList disco{QStringLiteral("DeviceID: C: "), QStringLiteral("Name: C: "), QStringLiteral("Size: 1")};
  // The disk heading keeps the drive whole: "Name: " removed, not the text after the last ": ".
  EXPECT_EQ(WindowsInfoRoute::cabecalho(QStringLiteral("Win32_LogicalDisk"), disco), QStringLiteral("C:"));
  EXPECT_EQ(WindowsInfoRoute::cabecalho(QStringLiteral("Win32_Processor"), disco), QString());
  // Any key ending in "Name" counts: the first one wins.
  const QStringList impressora{QStringLiteral("DriverName: Generic"), QStringLiteral("Name: Fila")};
  EXPECT_EQ(WindowsInfoRoute::cabecalho(QStringLiteral("Win32_Printer"), impressora), QStringLiteral("Generic"));
  EXPECT_EQ(WindowsInfoRoute::cabecalho(QStringLiteral("Win32_Printer"), {QStringLiteral("Size: 1")}), std::nullopt);
}

TEST(WindowsInfoRouteRegistros, ImpressorasUmBlocoCada) {
  auto inv = std::make_shared<InventarioFixo>();
  inv->blocos[QStringLiteral("Win32_Printer")] = {
      QStringLiteral("Name : Laser 1\r\nDriverName : HP LaserJet\r\nPortName : ipp://h/q\r\n"),
      QStringLiteral("Name : PDF\r\nDefault : True\r\n")};
  InfosModel infos;
  infos.chaves = QStringList{QStringLiteral("Win32_Printer")};
  infos.linhas = {QStringLiteral("antiga")};
  const InfosModel r = aguardar(WindowsInfoRoute(inv).pegainformacaowindows(infos));
  EXPECT_EQ(r.linhas, (QStringList{"Laser1", "Name: Laser1", "DriverName: HPLaserJet", "PortName: ipp: //h/q", "\r\n",
                                   "PDF", "Name: PDF", "Default: True", "\r\n"}));
  EXPECT_EQ(r.chaves, infos.chaves);

  // No printers: no lines. A printer block without a name: the class fails.
  inv->blocos[QStringLiteral("Win32_Printer")] = {};
  EXPECT_TRUE(WindowsInfoRoute(inv).coletar(infos).linhas.isEmpty());
  inv->blocos[QStringLiteral("Win32_Printer")] = {QStringLiteral("Default : True\r\n")};
  EXPECT_EQ(WindowsInfoRoute(inv).coletar(infos).linhas,
            QStringList{falha("Win32_Printer", "Impressora sem a propriedade Name")});
}

TEST(WindowsInfoRouteRegistros, HardwareComNomesEUmaClasseQueFalha) {
  auto inv = std::make_shared<InventarioFixo>();
  inv->blocos[QStringLiteral("Win32_Processor")] = {QStringLiteral("Name : Intel Core\r\nNumberOfCores : 4\r\n")};
  inv->falhas[QStringLiteral("Win32_LogicalDisk")] = QStringLiteral("sem tabela");
  inv->blocos[QStringLiteral("Win32_PhysicalMemory")] = {QStringLiteral("Name : A\r\nCapacity : 1\r\n"),
                                                         QStringLiteral("Name : B\r\nCapacity : 2\r\n")};
  inv->blocos[QStringLiteral("Win32_VideoController")] = {QStringLiteral("DeviceID : card0\r\n")};
  InfosModel infos;
  infos.chaves = QStringList{QStringLiteral("Win32_Processor"), QStringLiteral("Win32_LogicalDisk"),
                             QStringLiteral("Win32_PhysicalMemory"), QStringLiteral("Win32_VideoController")};
  infos.nomes = QMap<QString, QString>{{QStringLiteral("Win32_Processor"), QStringLiteral("Processador")},
                                       {QStringLiteral("Win32_LogicalDisk"), QStringLiteral("Armazenamento")},
                                       {QStringLiteral("Win32_PhysicalMemory"), QStringLiteral("Memória")},
                                       {QStringLiteral("Win32_VideoController"), QStringLiteral("Vídeo")}};
  const InfosModel r = WindowsInfoRoute(inv).coletar(infos);
  EXPECT_EQ(r.linhas, (QStringList{"Processador", "IntelCore", "Name: IntelCore", "NumberOfCores: 4", "\r\n",
                                   "Armazenamento", falha("Win32_LogicalDisk", "sem tabela"),
                                   // All instances of a class are one block under the first name.
                                   "Memória", "A", "Name: A", "Capacity: 1", "Name: B", "Capacity: 2", "\r\n",
                                   "Vídeo", falha("Win32_VideoController", "Nenhuma instância com a propriedade Name")}));

  InfosModel semChaves;
  semChaves.linhas = {QStringLiteral("x")};
  EXPECT_TRUE(WindowsInfoRoute(inv).coletar(semChaves).linhas.isEmpty());
}

TEST(LinuxInventory, ColetoresEmArvoresDeTeste) {
  QTemporaryDir dir;
  escrever(dir, QStringLiteral("proc/cpuinfo"),
           "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU @ 2.40GHz\n"
           "physical id\t: 0\ncpu cores\t: 2\ncpu MHz\t\t: 2394.561\n\n"
           "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU @ 2.40GHz\n"
           "physical id\t: 0\ncpu cores\t: 2\ncpu MHz\t\t: 2400.000\n\n");
  escrever(dir, QStringLiteral("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"), "3100000\n");
  escrever(dir, QStringLiteral("proc/self/mounts"),
           "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\ntmpfs /run tmpfs rw 0 0\n"
           "/dev/sdb1 /dados xfs rw 0 0\n/dev/sdc1 /sumiu ext4 rw 0 0\n");
  QDir(dir.path()).mkpath(QStringLiteral("dados"));
  escrever(dir, QStringLiteral("proc/meminfo"), "MemTotal:       16314608 kB\nMemFree:  1 kB\n");
  escrever(dir, QStringLiteral("sys/class/drm/card0/device/vendor"), "0x8086\n");
  escrever(dir, QStringLiteral("sys/class/drm/card0/device/device"), "0x3e92\n");
  escrever(dir, QStringLiteral("sys/class/drm/card0-HDMI-A-1/status"), "connected\n");
  escrever(dir, QStringLiteral("usr/share/misc/pci.ids"),
           "# comment\n10de  NVIDIA Corporation\n\t3e92  Not this one\n8086  Intel Corporation\n"
           "\t3e91  Other\n\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n\t\t1028 0001  Subsystem\n");

  LinuxSystemInventory inv(dir.path(), [] { return QStringList{}; });
  const QStringList cpu = inv.instancias(QStringLiteral("Win32_Processor"));
  ASSERT_EQ(cpu.size(), 1);
  EXPECT_EQ(cpu[0], QStringLiteral("Name : Intel(R) Core(TM) i5 CPU @ 2.40GHz\r\nDeviceID : CPU0\r\n"
                                   "Manufacturer : GenuineIntel\r\nNumberOfCores : 2\r\nNumberOfLogicalProcessors : 2\r\n"
                                   "CurrentClockSpeed : 2395\r\nMaxClockSpeed : 3100\r\n"));

  const QStringList discos = inv.instancias(QStringLiteral("Win32_LogicalDisk"));
  ASSERT_EQ(discos.size(), 2);  // proc and tmpfs are no disks; a mount point that is gone is left out
  EXPECT_TRUE(discos[0].startsWith(QStringLiteral("Name : /\r\nDeviceID : /dev/sda1\r\nFileSystem : ext4\r\nSize : ")));
  EXPECT_TRUE(discos[1].startsWith(QStringLiteral("Name : /dados\r\nDeviceID : /dev/sdb1\r\nFileSystem : xfs\r\n")));
  EXPECT_TRUE(discos[1].contains(QStringLiteral("FreeSpace : ")));

  EXPECT_EQ(inv.instancias(QStringLiteral("Win32_PhysicalMemory")),
            QStringList{QStringLiteral("Name : Memória física\r\nCapacity : 16706158592\r\n")});

  EXPECT_EQ(inv.instancias(QStringLiteral("Win32_VideoController")),
            QStringList{QStringLiteral("Name : CoffeeLake-S GT2 [UHD Graphics 630]\r\nDeviceID : card0\r\n"
                                       "AdapterCompatibility : Intel Corporation\r\nPNPDeviceID : PCI\\VEN_8086&DEV_3E92\r\n")});

  // Through the record, the dumps clean into lines; a missing class fails alone.
  InfosModel hw;
  hw.chaves = QStringList{QStringLiteral("Win32_LogicalDisk"), QStringLiteral("Win32_BIOS"),
                          QStringLiteral("Win32_Processor")};
  const QStringList linhas = WindowsInfoRoute(std::make_shared<LinuxSystemInventory>(inv)).coletar(hw).linhas;
  ASSERT_GE(linhas.size(), 3);
  EXPECT_EQ(linhas[0], QStringLiteral("/"));
  EXPECT_EQ(linhas[1], QStringLiteral("Name: /"));
  EXPECT_TRUE(linhas.contains(falha("Win32_BIOS", "Classe desconhecida: Win32_BIOS")));
  EXPECT_TRUE(linhas.contains(QStringLiteral("Name: Intel(R)Core(TM)i5CPU@2.40GHz")));
}

TEST(LinuxInventory, MemoriaPeloSmbiosEFalhasPorClasse) {
  QTemporaryDir dir;
  // Type 17, formatted length 0x1B: 8192 MB at 3200 MT/s, strings locator, bank, maker, part.
  QByteArray modulo(0x1B, '\0');
  modulo[0] = 17;
  modulo[1] = 0x1B;
  modulo[0x0C] = 0x00;
  modulo[0x0D] = 0x20;
  modulo[0x10] = 1;
  modulo[0x11] = 2;
  modulo[0x15] = static_cast<char>(0x80);
  modulo[0x16] = 0x0C;
  modulo[0x17] = 3;
  modulo[0x1A] = 4;
  modulo += QByteArray("DIMM A\0BANK 0\0Samsung\0M471A1K43\0\0", 33);
  QByteArray vazio = modulo;
  vazio[0x0C] = 0;
  vazio[0x0D] = 0;
  escrever(dir, QStringLiteral("sys/firmware/dmi/entries/17-0/raw"), modulo);
  escrever(dir, QStringLiteral("sys/firmware/dmi/entries/17-1/raw"), vazio);
  escrever(dir, QStringLiteral("sys/firmware/dmi/entries/17-2/raw"), QByteArray("\x11\x05", 2));  // cut short
  LinuxSystemInventory inv(dir.path(), [] { return QStringList{}; });
  EXPECT_EQ(inv.instancias(QStringLiteral("Win32_PhysicalMemory")),
            QStringList{QStringLiteral("Name : Memória física\r\nDeviceLocator : DIMM A\r\nCapacity : 8589934592\r\n"
                                       "Speed : 3200\r\nManufacturer : Samsung\r\nPartNumber : M471A1K43\r\n")});

  // Nothing under this root: every class fails with its reason.
  QTemporaryDir nada;
  LinuxSystemInventory vazia(nada.path(), [] { return QStringList{}; });
  for (const char* classe : {"Win32_Processor", "Win32_LogicalDisk", "Win32_PhysicalMemory", "Win32_VideoController"}) {
    SCOPED_TRACE(classe);
    EXPECT_THROW(vazia.instancias(QString::fromLatin1(classe)), ErroApp);
  }
}

TEST(LinuxInventory, EnderecoDaImpressoraSemCredenciais) {
  const struct {
    const char* uri;
    const char* esperado;
  } casos[] = {
      {"smb://usuario:senha@servidor/fila", "smb://servidor/fila"},
      {"ipp://u@h:631/ipp/print", "ipp://h:631/ipp/print"},
      {"socket://10.0.0.5:9100", "socket://10.0.0.5:9100"},
      {"ipp://h/fila@andar2", "ipp://h/fila@andar2"},
      {"smb://dom;u:p@w@h/q", "smb://h/q"},
      {"cups-pdf:/", "cups-pdf:/"},
      {"", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(LinuxSystemInventory::semCredenciais(QString::fromLatin1(c.uri)), QString::fromLatin1(c.esperado)) << c.uri;
  }
}

TEST(LinuxInventory, ImpressorasDoCupsd) {
  ASSERT_NE(std::getenv("CUPS_SERVER"), nullptr) << "os serviços de teste não estão no ambiente";
  const std::string fila = CupsFixture::UniqueQueueName("diag");
  ASSERT_EQ(CupsFixture::Run({"lpadmin", "-p", fila, "-E", "-v", "ipp://usuario:segredo@127.0.0.1:9/ipp/print"}), 0);
  struct Remover {
    std::string f;
    ~Remover() { CupsFixture::Run({"lpadmin", "-x", f}); }
  } remover{fila};

  const QStringList blocos = LinuxSystemInventory::impressorasCups();
  const QString nome = QString::fromStdString(fila);
  QString bloco;
  for (const QString& b : blocos) {
    if (b.startsWith(QStringLiteral("Name : ") + nome + QStringLiteral("\r\n"))) bloco = b;
  }
  ASSERT_FALSE(bloco.isEmpty()) << blocos.join(QStringLiteral("|")).toStdString();
  EXPECT_TRUE(bloco.contains(QStringLiteral("PortName : ipp://127.0.0.1:9/ipp/print\r\n"))) << bloco.toStdString();
  EXPECT_FALSE(bloco.contains(QStringLiteral("segredo")));
  EXPECT_TRUE(blocos.join(QString()).contains(QStringLiteral("Name : PDF\r\nDefault : True\r\n")));

  // No server to ask: the class fails with libcups' reason, not an empty list. libcups keeps
  // its server per thread, so a new thread reads the changed variable.
  fake::ScopedEnv semServidor{"CUPS_SERVER", "/nonexistent/cups.sock"};
  QString erro;
  std::thread([&] {
    try {
      LinuxSystemInventory::impressorasCups();
    } catch (const ErroApp& e) {
      erro = e.mensagem();
    }
  }).join();
  EXPECT_FALSE(erro.isEmpty());
}

// A print server that takes the connection and never answers: the printers' class fails within
// the inventory's limit and says why, in the record's lines; the other classes do not wait on it.
TEST(LinuxInventory, ServidorDeImpressaoMudoFalhaNoLimite) {
  // Listening, never accepting: the kernel completes the connection and nothing ever replies.
  const int ouvinte = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ouvinte, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ouvinte, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  ASSERT_EQ(::listen(ouvinte, 8), 0);
  socklen_t tamanho = sizeof endereco;
  ASSERT_EQ(::getsockname(ouvinte, reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
  struct Fechar {
    int fd;
    ~Fechar() { ::close(fd); }
  } fechar{ouvinte};
  const std::string servidor = "127.0.0.1:" + std::to_string(ntohs(endereco.sin_port));
  fake::ScopedEnv mudo{"CUPS_SERVER", servidor.c_str()};

  InfosModel impressoras;
  impressoras.chaves = QStringList{QStringLiteral("Win32_Printer")};
  InfosModel resultado;
  const auto inicio = std::chrono::steady_clock::now();
  // libcups keeps its server per thread: a new thread reads the changed variable.
  std::thread([&] { resultado = WindowsInfoRoute(std::make_shared<LinuxSystemInventory>()).coletar(impressoras); })
      .join();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
  ASSERT_EQ(resultado.linhas.size(), 1) << resultado.linhas.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(resultado.linhas[0].startsWith(
      QStringLiteral("Falha ao carrregar informações da chave Win32_Printer - Erro: ")))
      << resultado.linhas[0].toStdString();
  EXPECT_GT(resultado.linhas[0].size(),
            QStringLiteral("Falha ao carrregar informações da chave Win32_Printer - Erro: ").size());
}


// A print server that keeps sending, one byte every 4 s: the whole printer inventory still
// ends within its one deadline and writes the failure line, as for a server that says nothing.
TEST(LinuxInventory, ServidorDeImpressaoQueGotejaFalhaNoPrazoDoInventario) {
  ServidorGotejando servidor(std::chrono::seconds(4));
  ASSERT_FALSE(servidor.endereco().ends_with(":0"));
  fake::ScopedEnv gotejando{"CUPS_SERVER", servidor.endereco().c_str()};

  InfosModel impressoras;
  impressoras.chaves = QStringList{QStringLiteral("Win32_Printer")};
  const auto inicio = std::chrono::steady_clock::now();
  // libcups keeps its server per thread: a new thread reads the changed variable.
  std::packaged_task<InfosModel()> coleta(
      [impressoras] { return WindowsInfoRoute(std::make_shared<LinuxSystemInventory>()).coletar(impressoras); });
  std::future<InfosModel> resultado = coleta.get_future();
  std::thread fio(std::move(coleta));
  const auto prazo = std::chrono::milliseconds(kPrazoInventarioImpressorasMs);
  const bool terminou = resultado.wait_for(prazo + std::chrono::milliseconds(1500)) == std::future_status::ready;
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  // Ended or not, the server stops now, so that the collector (and the test) ends.
  servidor.parar();
  fio.join();
  EXPECT_TRUE(terminou) << "the inventory was still reading after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(duracao).count() << " ms";
  EXPECT_GE(servidor.conexoes(), 1);
  const InfosModel r = resultado.get();
  ASSERT_EQ(r.linhas.size(), 1) << r.linhas.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(r.linhas[0].startsWith(QStringLiteral("Falha ao carrregar informações da chave Win32_Printer - Erro: ")))
      << r.linhas[0].toStdString();
}
