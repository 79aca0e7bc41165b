// The machine identifiers behind the device validator, read from the running system.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "platform/linux/linux_device_identity.h"
#include "routes/device_authenticator.h"

namespace {

TEST(LinuxDeviceIdentity, RootMountOfAMountInfoText) {
  const QByteArray ext4 =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "27 1 254:3 / / rw,relatime shared:1 - ext4 /dev/vda3 rw,discard\n"
      "30 27 0:25 / /tmp rw - tmpfs tmpfs rw\n";
  const auto raiz = LinuxDeviceIdentity::montagemRaiz(ext4);
  ASSERT_TRUE(raiz.has_value());
  EXPECT_EQ(raiz->dispositivo, makedev(254, 3));
  EXPECT_EQ(raiz->origem, QStringLiteral("/dev/vda3"));

  // The last mount on "/" is in effect.
  const auto sobreposta = LinuxDeviceIdentity::montagemRaiz(ext4 + "40 1 8:1 / / rw - xfs /dev/sda1 rw\n");
  ASSERT_TRUE(sobreposta.has_value());
  EXPECT_EQ(sobreposta->dispositivo, makedev(8, 1));

  // A root with no block device behind it, and texts with no usable root line.
  const QByteArray semDispositivo[] = {
      "580 470 0:52 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/a,upperdir=/b\n",
      "27 1 0:31 / / rw - tmpfs tmpfs rw\n",
      "27 1 254:3 / /home rw - ext4 /dev/vda3 rw\n",
      "27 1 x:y / / rw - ext4 /dev/vda3 rw\n",
      "27 1 254:3 / / rw ext4 /dev/vda3\n",
      "",
  };
  for (const QByteArray& texto : semDispositivo) EXPECT_FALSE(LinuxDeviceIdentity::montagemRaiz(texto)) << texto.data();
}

// The first block device node under /dev with the given device number, if any.
QString noDoDispositivo(dev_t dispositivo) {
  for (const QString& pasta : {QStringLiteral("/dev"), QStringLiteral("/dev/block")}) {
    for (const QString& nome : QDir(pasta).entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot)) {
      struct stat st {};
      const QString caminho = pasta + QLatin1Char('/') + nome;
      if (::stat(QFile::encodeName(caminho).constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dispositivo)
        return caminho;
    }
  }
  return QString();
}

TEST(LinuxDeviceIdentity, VolumeSerialIsTheRootFilesystemUuid) {
  QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
  ASSERT_TRUE(mountInfo.open(QIODevice::ReadOnly));
  const auto raiz = LinuxDeviceIdentity::montagemRaiz(mountInfo.readAll());
  const QString no = raiz ? noDoDispositivo(raiz->dispositivo) : QString();
  if (no.isEmpty()) {
    // Overlay or tmpfs root: no serial, so the validator uses "VOLUME".
    EXPECT_EQ(LinuxDeviceIdentity().volumeSerialText(), QString());
    return;
  }
  QTemporaryDir porUuid;
  ASSERT_TRUE(porUuid.isValid());
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), porUuid.filePath(QStringLiteral("ffffffff-0000"))));
  ASSERT_TRUE(QFile::link(no, porUuid.filePath(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"))));
  const auto texto = LinuxDeviceIdentity(QStringLiteral("/proc/self/mountinfo"), porUuid.path()).volumeSerialText();
  ASSERT_TRUE(texto.has_value());
  EXPECT_EQ(*texto, QStringLiteral("0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
  EXPECT_EQ(DeviceAuthenticator::primeiraSequenciaHex(*texto, 8), QStringLiteral("0A1B2C3D"));
}

TEST(LinuxDeviceIdentity, AnUnreadableMountTableIsAFailedQuery) {
  EXPECT_EQ(LinuxDeviceIdentity(QStringLiteral("/nonexistent/mountinfo")).volumeSerialText(), std::nullopt);
}

TEST(LinuxDeviceIdentity, ProcessorIdIsSixteenHexDigits) {
  const auto id = LinuxDeviceIdentity().processorIdText();
  ASSERT_TRUE(id.has_value());
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(DeviceAuthenticator::primeiraSequenciaHex(*id, 16), *id);
  EXPECT_EQ(id->size(), 16);
  // The same machine gives the same id every time.
  EXPECT_EQ(LinuxDeviceIdentity().processorIdText(), id);
#else
  EXPECT_TRUE(id->isEmpty());
#endif
}

}  // namespace
