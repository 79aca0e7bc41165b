#pragma once

#include <QString>
#include <optional>

// The two hardware identifiers of this device that its validator is made of. Each query gives
// the text in which the identifier is looked for (it may hold none), or nothing when the query
// itself failed.
class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;

  // Upper-case hexadecimal serial of the system volume.
  virtual std::optional<QString> volumeSerialText() = 0;
  // Upper-case hexadecimal processor id.
  virtual std::optional<QString> processorIdText() = 0;

  // This machine's identifiers.
  static DeviceIdentity& padrao();
};
