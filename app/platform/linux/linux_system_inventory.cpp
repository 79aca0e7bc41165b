/*
 * Answers inventory queries for five Windows management class names by reading the Linux system.
 * Processors, mounts and memory come from /proc, memory modules from SMBIOS entries under
 * /sys/firmware, video adapters from /sys/class/drm with pci.ids, and printers from a CUPS module.
 * instancias picks the reader by class name, and each reader returns one text block per instance,
 * built by bloco. Paths are joined under the root given to the constructor, so a prepared
 * directory tree can stand in for /. Readers throw ErroApp when their source is unreadable or
 * yields no instance.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <mntent.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "infra/erro_app.h"
#include "infra/modulo.h"
#include "modules/modulos_abi.h"
#include "platform/instalavel.h"
#include "platform/system_inventory.h"

namespace {

// Files of /proc and /sys are small; a larger one is not what it claims to be.
constexpr qint64 kMaxArquivo = 4 << 20;

const QString kCrLf = QStringLiteral("\r\n");

// Throws ErroApp naming the path when the file cannot be opened; at most kMaxArquivo bytes are
// read, so a longer file is cut short, not rejected.
QByteArray lerArquivo(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    throw ErroApp(QStringLiteral("Não foi possível ler %1: %2").arg(caminho, f.errorString()));
  }
  return f.read(kMaxArquivo);
}

// One instance: "Key : Value" lines in the order given.
QString bloco(const QList<std::pair<QString, QString>>& propriedades) {
  QString texto;
  // Each property becomes one CRLF-ended line: {"Name","cpu0"} gives "Name : cpu0\r\n". An empty
  // value still gets its line.
  for (const auto& [chave, valor] : propriedades) texto += chave + QStringLiteral(" : ") + valor + kCrLf;
  return texto;
}

// ---- Win32_Processor: /proc/cpuinfo ----

QStringList processadores(const QString& raiz) {
  const QString texto = QString::fromUtf8(lerArquivo(QDir(raiz).filePath(QStringLiteral("proc/cpuinfo"))));
  // Logical processors grouped by their physical package.
  struct Pacote {
    QString nome, fabricante, nucleos, mhz;
    int logicos = 0;
  };
  QMap<QString, Pacote> pacotes;
  // Sections are separated by a blank line, and each line is split at its first colon, so a value
  // may itself contain colons; sections without a "processor" key are ignored.
  for (const QString& secao : texto.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
    QMap<QString, QString> campos;
    for (const QString& linha : secao.split(QLatin1Char('\n'))) {
      const qsizetype dois = linha.indexOf(QLatin1Char(':'));
      if (dois > 0) campos.insert(linha.left(dois).trimmed(), linha.mid(dois + 1).trimmed());
    }
    if (!campos.contains(QStringLiteral("processor"))) continue;
    // A section without "physical id" counts toward package "0", and each package keeps the first
    // non-empty name, vendor, core count and MHz it meets. For example, eight sections all with
    // physical id 0 give one block, DeviceID "CPU0", with 8 logical processors.
    Pacote& p = pacotes[campos.value(QStringLiteral("physical id"), QStringLiteral("0"))];
    ++p.logicos;
    if (p.nome.isEmpty()) p.nome = campos.value(QStringLiteral("model name"));
    if (p.fabricante.isEmpty()) p.fabricante = campos.value(QStringLiteral("vendor_id"));
    if (p.nucleos.isEmpty()) p.nucleos = campos.value(QStringLiteral("cpu cores"));
    if (p.mhz.isEmpty()) p.mhz = campos.value(QStringLiteral("cpu MHz"));
  }
  if (pacotes.isEmpty()) throw ErroApp(QStringLiteral("Nenhum processador em /proc/cpuinfo"));
  QString maximo;
  {
    QFile f(QDir(raiz).filePath(QStringLiteral("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")));
    bool ok = false;
    if (f.open(QIODevice::ReadOnly)) {
      // The file holds kHz, so 3600000 becomes MaxClockSpeed "3600"; a missing file or unparsable
      // text leaves the maximum out of every block.
      const qlonglong khz = f.read(64).trimmed().toLongLong(&ok);
      if (ok) maximo = QString::number(khz / 1000);
    }
  }
  QStringList blocos;
  for (auto it = pacotes.cbegin(); it != pacotes.cend(); ++it) {
    const Pacote& p = it.value();
    QList<std::pair<QString, QString>> props{{QStringLiteral("Name"), p.nome},
                                             {QStringLiteral("DeviceID"), QStringLiteral("CPU") + it.key()},
                                             {QStringLiteral("Manufacturer"), p.fabricante}};
    if (!p.nucleos.isEmpty()) props.append({QStringLiteral("NumberOfCores"), p.nucleos});
    props.append({QStringLiteral("NumberOfLogicalProcessors"), QString::number(p.logicos)});
    // The MHz text is rounded: "2893.204" gives "2893".
    if (!p.mhz.isEmpty()) props.append({QStringLiteral("CurrentClockSpeed"), QString::number(qRound(p.mhz.toDouble()))});
    if (!maximo.isEmpty()) props.append({QStringLiteral("MaxClockSpeed"), maximo});
    blocos.append(bloco(props));
  }
  return blocos;
}

// ---- Win32_LogicalDisk: mount table + statvfs ----

QStringList discos(const QString& raiz) {
  const QString tabela = QDir(raiz).filePath(QStringLiteral("proc/self/mounts"));
  FILE* f = ::setmntent(QFile::encodeName(tabela).constData(), "r");
  if (f == nullptr) throw ErroApp(QStringLiteral("Não foi possível ler %1").arg(tabela));
  QStringList blocos;
  mntent entrada{};
  char buffer[4096];
  while (::getmntent_r(f, &entrada, buffer, sizeof buffer) != nullptr) {
    const QString dispositivo = QString::fromLocal8Bit(entrada.mnt_fsname);
    // Filesystems on block devices only: no proc, tmpfs, overlay and the like.
    if (!dispositivo.startsWith(QStringLiteral("/dev/"))) continue;
    const QString ponto = QString::fromLocal8Bit(entrada.mnt_dir);
    struct statvfs s {};
    // The mount point is re-rooted under raiz by dropping its leading slash, so "/" maps to raiz
    // itself. A mount that statvfs cannot reach is skipped rather than failing the whole list.
    if (::statvfs(QFile::encodeName(QDir(raiz).filePath(ponto.mid(1))).constData(), &s) != 0) continue;
    const auto tamanho = static_cast<unsigned long long>(s.f_blocks) * s.f_frsize;
    // FreeSpace counts only the blocks available to unprivileged users (f_bavail), which can be
    // fewer than the blocks actually free.
    const auto livre = static_cast<unsigned long long>(s.f_bavail) * s.f_frsize;
    blocos.append(bloco({{QStringLiteral("Name"), ponto},
                         {QStringLiteral("DeviceID"), dispositivo},
                         {QStringLiteral("FileSystem"), QString::fromLocal8Bit(entrada.mnt_type)},
                         {QStringLiteral("Size"), QString::number(tamanho)},
                         {QStringLiteral("FreeSpace"), QString::number(livre)}}));
  }
  ::endmntent(f);
  if (blocos.isEmpty()) throw ErroApp(QStringLiteral("Nenhum disco montado em %1").arg(tabela));
  return blocos;
}

// ---- Win32_PhysicalMemory: SMBIOS type 17, else /proc/meminfo ----

// The n-th string of an SMBIOS structure (1-based), "" when absent.
QString textoSmbios(const QByteArray& raw, int formatado, int indice) {
  // Strings follow the formatted area as NUL-terminated runs, and an empty run ends the set, so
  // index 0 or an index past the last string yields empty text.
  if (indice <= 0) return {};
  qsizetype pos = formatado;
  for (int i = 1; pos < raw.size(); ++i) {
    const qsizetype fim = raw.indexOf('\0', pos);
    if (fim < 0 || fim == pos) return {};
    if (i == indice) return QString::fromLatin1(raw.mid(pos, fim - pos)).trimmed();
    pos = fim + 1;
  }
  return {};
}

QStringList memoriasSmbios(const QString& raiz) {
  QDir entradas(QDir(raiz).filePath(QStringLiteral("sys/firmware/dmi/entries")));
  QStringList blocos;
  const QStringList nomes = entradas.entryList({QStringLiteral("17-*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& nome : nomes) {
    QFile f(entradas.filePath(nome + QStringLiteral("/raw")));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray raw = f.read(4096);
    auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(raw[i])); };
    auto word = [&](int i) { return byte(i) | (byte(i + 1) << 8); };
    // Skips entries shorter than 0x15 bytes, of another type, or whose formatted length (byte 1)
    // overruns the data. This keeps every fixed-offset read below inside raw, since each later
    // read is also gated on the formatted length.
    if (raw.size() < 0x15 || byte(0) != 17) continue;
    const int formatado = static_cast<int>(byte(1));
    if (formatado < 0x15 || formatado > raw.size()) continue;
    unsigned long long mb = 0;
    const unsigned tamanho = word(0x0C);
    if (tamanho == 0 || tamanho == 0xFFFF) continue;  // empty slot or unknown size
    // A size of 0x7FFF in a long enough structure defers to the value at 0x1C masked to 31 bits.
    // Otherwise, bit 15 marks a size in kilobytes: 0x8000|2048 gives 2 MB, while 8192 is 8192 MB
    // and a Capacity of 8589934592 bytes.
    if (tamanho == 0x7FFF && formatado >= 0x20) {
      mb = (word(0x1C) | (static_cast<unsigned long long>(word(0x1E)) << 16)) & 0x7FFFFFFFULL;
    } else {
      mb = (tamanho & 0x8000) ? (tamanho & 0x7FFF) / 1024 : tamanho;
    }
    QList<std::pair<QString, QString>> props{{QStringLiteral("Name"), QStringLiteral("Memória física")},
                                             {QStringLiteral("DeviceLocator"), textoSmbios(raw, formatado, static_cast<int>(byte(0x10)))},
                                             {QStringLiteral("Capacity"), QString::number(mb * 1024 * 1024)}};
    // Speed, Manufacturer and PartNumber are added only when the formatted area reaches their
    // offsets, so shorter structures give shorter blocks.
    if (formatado >= 0x17) props.append({QStringLiteral("Speed"), QString::number(word(0x15))});
    if (formatado >= 0x18) props.append({QStringLiteral("Manufacturer"), textoSmbios(raw, formatado, static_cast<int>(byte(0x17)))});
    if (formatado >= 0x1B) props.append({QStringLiteral("PartNumber"), textoSmbios(raw, formatado, static_cast<int>(byte(0x1A)))});
    blocos.append(bloco(props));
  }
  return blocos;
}

QStringList memorias(const QString& raiz) {
  QStringList blocos = memoriasSmbios(raiz);
  // SMBIOS wins when it yields any block; otherwise a single block carries the total from
  // /proc/meminfo.
  if (!blocos.isEmpty()) return blocos;
  const QString texto = QString::fromLatin1(lerArquivo(QDir(raiz).filePath(QStringLiteral("proc/meminfo"))));
  for (const QString& linha : texto.split(QLatin1Char('\n'))) {
    if (!linha.startsWith(QStringLiteral("MemTotal:"))) continue;
    bool ok = false;
    // "MemTotal:  16318048 kB" gives 16318048 and a Capacity of 16709681152 bytes; an unparsable
    // number falls through to the error.
    const qulonglong kb = linha.mid(9).trimmed().section(QLatin1Char(' '), 0, 0).toULongLong(&ok);
    if (!ok) break;
    return {bloco({{QStringLiteral("Name"), QStringLiteral("Memória física")},
                   {QStringLiteral("Capacity"), QString::number(kb * 1024)}})};
  }
  throw ErroApp(QStringLiteral("MemTotal ausente em /proc/meminfo"));
}

// ---- Win32_VideoController: /sys/class/drm ----

// "vendor name" and "device name" from a pci.ids file, when one is installed.
std::pair<QString, QString> nomesPci(const QString& raiz, const QString& fornecedor, const QString& dispositivo) {
  // Only the first pci.ids that opens is searched. Unindented lines start with a vendor id,
  // one-tab lines with a device id, and two-tab lines are skipped. Reaching the next vendor after
  // ours returns our vendor name with an empty device name.
  for (const char* caminho : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
    QFile f(QDir(raiz).filePath(QString::fromLatin1(caminho)));
    if (!f.open(QIODevice::ReadOnly)) continue;
    QString nomeFornecedor;
    while (!f.atEnd()) {
      const QString linha = QString::fromUtf8(f.readLine(1024)).chopped(1);
      if (linha.startsWith(QLatin1Char('#')) || linha.isEmpty()) continue;
      if (!linha.startsWith(QLatin1Char('\t'))) {
        if (!nomeFornecedor.isEmpty()) break;  // past our vendor's devices
        if (linha.left(4).compare(fornecedor, Qt::CaseInsensitive) == 0) nomeFornecedor = linha.mid(4).trimmed();
      } else if (!nomeFornecedor.isEmpty() && !linha.startsWith(QStringLiteral("\t\t")) &&
                 linha.mid(1, 4).compare(dispositivo, Qt::CaseInsensitive) == 0) {
        return {nomeFornecedor, linha.mid(5).trimmed()};
      }
    }
    return {nomeFornecedor, {}};
  }
  return {};
}

QStringList videos(const QString& raiz) {
  QDir drm(QDir(raiz).filePath(QStringLiteral("sys/class/drm")));
  // Only cardN entries count, so connector entries such as card0-HDMI-A-1 are skipped.
  static const QRegularExpression cartao(QStringLiteral("^card\\d+$"));
  QStringList blocos;
  for (const QString& nome : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
    if (!cartao.match(nome).hasMatch()) continue;
    const QString dev = drm.filePath(nome + QStringLiteral("/device"));
    auto id = [&](const char* arquivo) {
      QFile f(dev + QLatin1Char('/') + QLatin1String(arquivo));
      if (!f.open(QIODevice::ReadOnly)) return QString();
      QString v = QString::fromLatin1(f.read(64)).trimmed();
      // An id such as "0x10de" becomes "10DE".
      if (v.startsWith(QStringLiteral("0x"))) v = v.mid(2);
      return v.toUpper();
    };
    const QString fornecedor = id("vendor");
    const QString dispositivo = id("device");
    if (fornecedor.isEmpty() || dispositivo.isEmpty()) continue;
    const auto [nomeFornecedor, nomeDispositivo] = nomesPci(raiz, fornecedor, dispositivo);
    // The driver is the last path component of the device's driver link; with no link it is empty
    // and InstalledDisplayDrivers is left out.
    const QString driver = QFileInfo(QFileInfo(dev + QStringLiteral("/driver")).symLinkTarget()).fileName();
    // Without a pci.ids match, the name falls back to the raw ids, such as "10DE:1C82", and the
    // PNP id reads "PCI\VEN_10DE&DEV_1C82".
    QList<std::pair<QString, QString>> props{
        {QStringLiteral("Name"), nomeDispositivo.isEmpty() ? fornecedor + QLatin1Char(':') + dispositivo : nomeDispositivo},
        {QStringLiteral("DeviceID"), nome},
        {QStringLiteral("AdapterCompatibility"), nomeFornecedor.isEmpty() ? fornecedor : nomeFornecedor},
        {QStringLiteral("PNPDeviceID"), QStringLiteral("PCI\\VEN_%1&DEV_%2").arg(fornecedor, dispositivo)}};
    if (!driver.isEmpty()) props.append({QStringLiteral("InstalledDisplayDrivers"), driver});
    blocos.append(bloco(props));
  }
  if (blocos.isEmpty()) throw ErroApp(QStringLiteral("Nenhum adaptador de vídeo em /sys/class/drm"));
  return blocos;
}

Instalavel<SystemInventory>& instalado() {
  // Holds the inventory that padrao and definirPadrao share; its factory makes a
  // LinuxSystemInventory with default arguments.
  static Instalavel<SystemInventory> i([] { return std::make_shared<LinuxSystemInventory>(); });
  return i;
}

}  // namespace

// ---- Win32_Printer: libcups ----

QString LinuxSystemInventory::semCredenciais(const QString& uri) {
  const qsizetype esquema = uri.indexOf(QStringLiteral("://"));
  if (esquema < 0) return uri;
  const qsizetype inicio = esquema + 3;
  qsizetype fim = uri.indexOf(QLatin1Char('/'), inicio);
  if (fim < 0) fim = uri.size();
  const qsizetype arroba = uri.lastIndexOf(QLatin1Char('@'), fim - 1);
  if (arroba < inicio) return uri;
  return uri.left(inicio) + uri.mid(arroba + 1);
}

namespace {

// One query of the print server, shared by the thread that asks and the caller that waits.
struct ConsultaCups {
  std::mutex mutex;
  std::condition_variable cv;
  // pronta is what the caller waits on; the thread sets it last, under the mutex, after the
  // results are stored.
  bool pronta = false;
  bool ok = false;
  QList<CnDestinoCups> destinos;
  QString erro;
};

}  // namespace

QStringList LinuxSystemInventory::impressorasCups() {
  // The module ends its connection at the deadline, but libcups may still reconnect and look
  // around for a moment after it: the query runs on a thread of its own, and the inventory
  // answers at the deadline whatever that thread is still doing.
  CnDestinosCups* destinosCups = Modulo::funcao<CnDestinosCups>(CN_MODULO_CUPS, "cloudnorvale_destinos_cups");
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrazoInventarioImpressorasMs);
  // The state is held by shared pointer so it outlives this call when the deadline passes first;
  // the detached thread then writes into state no one waits on.
  auto consulta = std::make_shared<ConsultaCups>();
  std::thread([consulta, destinosCups] {
    QList<CnDestinoCups> destinos;
    QString erro;
    const bool ok = destinosCups(&destinos, &erro);
    std::lock_guard trava(consulta->mutex);
    consulta->ok = ok;
    consulta->destinos = std::move(destinos);
    consulta->erro = std::move(erro);
    consulta->pronta = true;
    consulta->cv.notify_all();
  }).detach();
  QList<CnDestinoCups> destinos;
  {
    std::unique_lock trava(consulta->mutex);
    // The predicate handles spurious wakeups and a notify that comes before the wait starts. A
    // timeout throws even if the thread finishes a moment later.
    if (!consulta->cv.wait_until(trava, limite, [&] { return consulta->pronta; })) {
      throw ErroApp(QStringLiteral("servidor de impressão sem resposta completa em %1 s")
                        .arg(kPrazoInventarioImpressorasMs / 1000));
    }
    if (!consulta->ok) throw ErroApp(consulta->erro);
    destinos = std::move(consulta->destinos);
  }
  QStringList blocos;
  for (const CnDestinoCups& d : destinos) {
    auto opcao = [&](const char* nome) { return d.opcoes.value(QString::fromLatin1(nome)); };
    static const char* const estados[] = {"Idle", "Printing", "Stopped"};
    // printer-state values 3, 4 and 5 map to Idle, Printing and Stopped, so "4" gives "Printing".
    // Any other value, including a missing one, leaves PrinterState empty.
    const int estado = opcao("printer-state").toInt();
    blocos.append(bloco({{QStringLiteral("Name"), d.nome},
                         {QStringLiteral("Default"), d.padrao ? QStringLiteral("True") : QStringLiteral("False")},
                         {QStringLiteral("Shared"), opcao("printer-is-shared") == QStringLiteral("true")
                                                        ? QStringLiteral("True")
                                                        : QStringLiteral("False")},
                         {QStringLiteral("Comment"), opcao("printer-info")},
                         {QStringLiteral("Location"), opcao("printer-location")},
                         {QStringLiteral("DriverName"), opcao("printer-make-and-model")},
                         {QStringLiteral("PortName"), semCredenciais(opcao("device-uri"))},
                         {QStringLiteral("PrinterState"),
                          estado >= 3 && estado <= 5 ? QString::fromLatin1(estados[estado - 3]) : QString()},
                         {QStringLiteral("StateReasons"), opcao("printer-state-reasons")}}));
  }
  return blocos;
}

LinuxSystemInventory::LinuxSystemInventory(QString raiz, FonteImpressoras impressoras)
    : _raiz(std::move(raiz)), _impressoras(std::move(impressoras)) {
  // An empty printer source falls back to the CUPS query, so callers may pass none.
  if (!_impressoras) _impressoras = &LinuxSystemInventory::impressorasCups;
}

QStringList LinuxSystemInventory::instancias(const QString& classe) {
  if (classe == QStringLiteral("Win32_Printer")) return _impressoras();
  if (classe == QStringLiteral("Win32_Processor")) return processadores(_raiz);
  if (classe == QStringLiteral("Win32_LogicalDisk")) return discos(_raiz);
  if (classe == QStringLiteral("Win32_PhysicalMemory")) return memorias(_raiz);
  if (classe == QStringLiteral("Win32_VideoController")) return videos(_raiz);
  // A class name outside the five handled throws rather than returning an empty list.
  throw ErroApp(QStringLiteral("Classe desconhecida: ") + classe);
}

std::shared_ptr<SystemInventory> SystemInventory::padrao() { return instalado().obter(); }

void SystemInventory::definirPadrao(std::shared_ptr<SystemInventory> inventario) {
  instalado().definir(std::move(inventario));
}
