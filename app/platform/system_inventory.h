#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The workstation's inventory by CIM class name, in the shape the Windows `Get-CimInstance`
// dumps had: each instance a block of "Key : Value\r\n" lines ("Name" before any other key
// ending in "Name"). Classes: "Win32_Printer", "Win32_Processor", "Win32_LogicalDisk",
// "Win32_PhysicalMemory", "Win32_VideoController". A call may block (CUPS, files): run it off
// the interface thread. Printer addresses never carry their user information.
class SystemInventory {
 public:
  virtual ~SystemInventory() = default;

  // The instances of `classe`, one block each; an empty list when there are none. Throws
  // ErroApp with the reason when the class cannot be read or is unknown.
  virtual QStringList instancias(const QString& classe) = 0;

  // The inventory the app uses: this system's, unless another one was installed.
  static std::shared_ptr<SystemInventory> padrao();
  // Installs the inventory that `padrao()` hands out (tests); none goes back to this system's.
  static void definirPadrao(std::shared_ptr<SystemInventory> inventario);
};

// This system's inventory read under `raiz` ("/" on a workstation; a fixture tree in tests):
// proc/cpuinfo, proc/self/mounts (+ statvfs of each mount point under `raiz`), SMBIOS memory
// entries under sys/firmware/dmi/entries when readable else proc/meminfo, sys/class/drm.
// Printers come from `impressoras` (libcups by default), which throws ErroApp on failure.
class LinuxSystemInventory : public SystemInventory {
 public:
  using FonteImpressoras = std::function<QStringList()>;

  explicit LinuxSystemInventory(QString raiz = QStringLiteral("/"), FonteImpressoras impressoras = {});
  QStringList instancias(const QString& classe) override;

  // The printers of the CUPS server that libcups is pointed at (CUPS_SERVER), one block each.
  static QStringList impressorasCups();
  // A device URI without its user information ("smb://u:p@host/q" -> "smb://host/q").
  static QString semCredenciais(const QString& uri);

 private:
  QString _raiz;
  FonteImpressoras _impressoras;
};
