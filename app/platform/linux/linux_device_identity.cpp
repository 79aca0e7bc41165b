/*
 * Reads two machine identifiers without starting a process: the UUID of the root filesystem and
 * the x86 CPUID signature. volumeSerialText parses the mountinfo text with montagemRaiz to get the
 * root's block device number. It then looks that number up among the by-uuid links and, failing
 * that, probes the device's superblock with libblkid. Both paths are constructor arguments, so
 * prepared files can be read instead. padrao hands out one function-local instance built with the
 * default paths.
 */
#include "platform/linux/linux_device_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <blkid/blkid.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Strips dashes and upper-cases, so "1a2b-3c4d" becomes "1A2B3C4D"; an empty UUID stays empty.
QString normalizarUuid(QString uuid) { return uuid.remove(QLatin1Char('-')).toUpper(); }

// The UUID whose /dev/disk/by-uuid link resolves to the device.
QString uuidPorLink(const QString& pasta, dev_t dispositivo) {
  const QDir dir(pasta);
  for (const QString& nome : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    struct stat st {};
    // stat follows each link, so the comparison is against the device it points at; entries that
    // fail to stat or are not block devices are skipped.
    if (::stat(QFile::encodeName(dir.filePath(nome)).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == dispositivo)
      return nome;
  }
  return QString();
}

// The UUID from the filesystem's superblock; needs read access to the device.
QString uuidPorSonda(dev_t dispositivo, const QString& origem) {
  QByteArray caminho;
  // The name libblkid returns is heap memory released right after the copy; without a kernel name,
  // the mount source serves only when it is a /dev path.
  if (char* nome = blkid_devno_to_devname(dispositivo)) {
    caminho = nome;
    free(nome);
  } else if (origem.startsWith(QLatin1String("/dev/"))) {
    caminho = QFile::encodeName(origem);
  } else {
    return QString();
  }
  blkid_probe sonda = blkid_new_probe_from_filename(caminho.constData());
  if (sonda == nullptr) return QString();
  QString uuid;
  blkid_probe_enable_superblocks(sonda, 1);
  blkid_probe_set_superblocks_flags(sonda, BLKID_SUBLKS_UUID);
  const char* valor = nullptr;
  if (blkid_do_safeprobe(sonda) == 0 && blkid_probe_lookup_value(sonda, "UUID", &valor, nullptr) == 0)
    uuid = QString::fromLatin1(valor);
  blkid_free_probe(sonda);
  return uuid;
}

}  // namespace

LinuxDeviceIdentity::LinuxDeviceIdentity(QString mountInfo, QString byUuid)
    : _mountInfo(std::move(mountInfo)), _byUuid(std::move(byUuid)) {}

std::optional<LinuxDeviceIdentity::MontagemRaiz> LinuxDeviceIdentity::montagemRaiz(const QByteArray& mountInfo) {
  std::optional<MontagemRaiz> raiz;
  // The last mount on "/" is the one in effect.
  for (const QByteArray& linha : mountInfo.split('\n')) {
    const QList<QByteArray> campos = linha.split(' ');
    // Field 4 is the mount point and field 2 is major:minor, and the source sits two fields after
    // the "-" separator: "29 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" gives 8:2 and /dev/sda2.
    if (campos.size() < 7 || campos[4] != "/") continue;
    const qsizetype separador = campos.indexOf("-", 6);
    if (separador < 0 || separador + 2 >= campos.size()) continue;
    const QList<QByteArray> numeros = campos[2].split(':');
    bool okMaior = false, okMenor = false;
    const uint maior = numeros.value(0).toUInt(&okMaior), menor = numeros.value(1).toUInt(&okMenor);
    if (numeros.size() != 2 || !okMaior || !okMenor) continue;
    MontagemRaiz m;
    m.dispositivo = makedev(maior, menor);
    m.origem = QString::fromUtf8(campos[separador + 2]);
    raiz = m;
  }
  if (!raiz) return std::nullopt;
  // Filesystems such as btrfs show an anonymous device number; their source names the device.
  if (major(raiz->dispositivo) == 0) {
    struct stat st {};
    if (!raiz->origem.startsWith(QLatin1String("/dev/")) ||
        ::stat(QFile::encodeName(raiz->origem).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
      return std::nullopt;
    raiz->dispositivo = st.st_rdev;
  }
  return raiz;
}

std::optional<QString> LinuxDeviceIdentity::volumeSerialText() {
  QFile arquivo(_mountInfo);
  if (!arquivo.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<MontagemRaiz> raiz = montagemRaiz(arquivo.readAll());
  // An unreadable mountinfo gives no value and a root without a block device gives empty text;
  // when both UUID lookups fail, the result is also empty text.
  if (!raiz) return QString();
  QString uuid = uuidPorLink(_byUuid, raiz->dispositivo);
  if (uuid.isEmpty()) uuid = uuidPorSonda(raiz->dispositivo, raiz->origem);
  return normalizarUuid(uuid);
}

std::optional<QString> LinuxDeviceIdentity::processorIdText() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return std::nullopt;
  // EDX then EAX, each as 8 upper-case hex digits; if __get_cpuid fails there is no value, while
  // other architectures return empty text.
  return QString::asprintf("%08X%08X", edx, eax);
#else
  return QString();
#endif
}

DeviceIdentity& DeviceIdentity::padrao() {
  static LinuxDeviceIdentity identidade;
  return identidade;
}
