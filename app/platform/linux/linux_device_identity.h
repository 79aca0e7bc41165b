#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

#include "platform/device_identity.h"

// Identifiers read from the running system, no child process:
// - volume serial: the UUID of the filesystem mounted at "/" (udev's /dev/disk/by-uuid links,
//   else a libblkid probe of the device), upper case without dashes; none on a root with no
//   block device (overlay, tmpfs);
// - processor id: CPUID leaf 1, EDX then EAX as 16 hexadecimal digits, the value Windows reports
//   as ProcessorId; none on other architectures.
class LinuxDeviceIdentity : public DeviceIdentity {
 public:
  explicit LinuxDeviceIdentity(QString mountInfo = QStringLiteral("/proc/self/mountinfo"),
                               QString byUuid = QStringLiteral("/dev/disk/by-uuid"));

  std::optional<QString> volumeSerialText() override;
  std::optional<QString> processorIdText() override;

  // The root mount of a mountinfo text: its device number and source, when it has a block device.
  struct MontagemRaiz {
    dev_t dispositivo = 0;
    QString origem;
  };
  static std::optional<MontagemRaiz> montagemRaiz(const QByteArray& mountInfo);

 private:
  QString _mountInfo;
  QString _byUuid;
};
