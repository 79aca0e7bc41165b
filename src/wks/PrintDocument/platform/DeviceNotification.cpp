/*
 * Turns the kernel's uevent broadcasts into kMsgDeviceChange messages on a MessageLoop. Register
 * opens and binds a non-blocking netlink socket, then adds it as a loop source whose callback is
 * OnReadable. The destructor removes that source before closing the socket, so the callback never
 * runs on a closed descriptor.
 */
#include "platform/DeviceNotification.h"

#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform {

std::unique_ptr<DeviceNotification> DeviceNotification::Register(MessageLoop& loop)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return nullptr;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;   // the kernel's own events
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved across close, and across the reset below, so the caller sees the bind or
        // AddSource failure.
        const int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    std::unique_ptr<DeviceNotification> n(new DeviceNotification(loop, fd));
    if (!loop.AddSource(fd, EPOLLIN, [p = n.get()](uint32_t) { p->OnReadable(); })) {
        const int err = errno;
        n.reset();
        errno = err;
        return nullptr;
    }
    return n;
}

DeviceNotification::~DeviceNotification()
{
    loop_.RemoveSource(fd_);
    close(fd_);
}

void DeviceNotification::OnReadable()
{
    char buffer[8192];
    for (;;) {
        // Only the kernel may speak on this socket: a message from any other sender is dropped.
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        // One byte is kept free so the datagram can be NUL-terminated. The loop drains the
        // non-blocking socket until recvfrom returns nothing.
        const ssize_t n = recvfrom(fd_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            return;
        if (from.nl_pid != 0)
            continue;
        buffer[n] = '\0';
        // "action@devpath", then NUL-separated KEY=value fields.
        std::string_view action, devPath, subsystem;
        // The first field, such as "add@/devices/...", is skipped. Each later field is read up to
        // its NUL; "ACTION=add", for example, sets action to "add".
        for (size_t at = std::strlen(buffer) + 1; at < size_t(n); at += std::strlen(buffer + at) + 1) {
            const std::string_view field(buffer + at);
            if (field.starts_with("ACTION="))
                action = field.substr(7);
            else if (field.starts_with("DEVPATH="))
                devPath = field.substr(8);
            else if (field.starts_with("SUBSYSTEM="))
                subsystem = field.substr(10);
        }
        // Other actions such as change, bind or move are dropped. The views point into buffer, so
        // they are copied into the message before the next recvfrom overwrites it.
        if (action != "add" && action != "remove")
            continue;
        Message m;
        m.id = kMsgDeviceChange;
        m.device.event = action == "add" ? DeviceChange::Event::Arrival : DeviceChange::Event::RemoveComplete;
        m.device.name = std::string(devPath);
        m.device.deviceClass = std::string(subsystem);
        loop_.Post(std::move(m));
    }
}

}  // namespace platform
