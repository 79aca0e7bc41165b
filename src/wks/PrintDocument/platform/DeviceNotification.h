#pragma once
// Device notifications for the hidden dialog's window (RegisterDeviceNotification for every device
// interface class): the kernel's device events (a netlink uevent socket, no subsystem filter) are
// watched on the message loop, and each device added or removed becomes a kMsgDeviceChange message.
// Print queues added or removed on the CUPS server reach the dialog through the printer watch instead.
#include <memory>

#include "platform/MessageLoop.h"

namespace platform {

class DeviceNotification {
public:
    // Null, with errno set, when the kernel's events cannot be watched.
    static std::unique_ptr<DeviceNotification> Register(MessageLoop& loop);
    // Unregisters: no message is posted once this returns.
    ~DeviceNotification();
    DeviceNotification(const DeviceNotification&) = delete;
    DeviceNotification& operator=(const DeviceNotification&) = delete;

private:
    DeviceNotification(MessageLoop& loop, int fd) : loop_(loop), fd_(fd) {}
    void OnReadable();

    MessageLoop& loop_;
    int fd_;
};

}  // namespace platform
