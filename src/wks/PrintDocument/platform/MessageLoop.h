#pragma once
// The hidden dialog's message loop: one thread waits with epoll on a queue of posted messages and
// on any number of descriptor sources (signals, settings watches, device monitors) and runs every
// handler on that thread.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// What a device notification says: a device (or print queue) came or went.
struct DeviceChange {
    enum class Event { Arrival, RemoveComplete };
    Event event = Event::Arrival;
    std::string name;         // device node, sys path or queue name
    std::string deviceClass;  // subsystem, or "cups" for print queues
};

struct Message {
    uint32_t id = 0;
    DeviceChange device;  // only for kDeviceChange
};

// Message ids. The numbers are the dialog's historic ones; none of them can come from outside.
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgSettingChange = 0x001A;
inline constexpr uint32_t kMsgDeviceChange = 0x0219;
inline constexpr uint32_t kMsgRemoveTrayIcon = 0x0465;
inline constexpr uint32_t kMsgReserved = 0x07E8;

class MessageLoop {
public:
    using Handler = std::function<intptr_t(const Message&)>;
    using SourceCallback = std::function<void(uint32_t epollEvents)>;

    // Throws std::system_error when epoll or the queue's eventfd cannot be made.
    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    void SetHandler(Handler handler);

    // Queues a message for the loop thread; any thread. False once the loop has ended.
    bool Post(Message message);
    // Runs the handler for message on the loop thread and returns its answer. On the loop thread it
    // calls the handler at once; from another thread it waits until the loop has handled it. When
    // the loop ends first, the answer is 0. Never Send from the thread that is about to call Run:
    // before Run it is not yet the loop thread, so it would wait for itself.
    intptr_t Send(Message message);

    // Watches fd (not owned) for events (kReadable, or the epoll bits); callback runs on the loop thread.
    // False with errno set when epoll refuses the descriptor.
    static const uint32_t kReadable;
    bool AddSource(int fd, uint32_t events, SourceCallback callback);
    void RemoveSource(int fd);

    // Runs until Quit. Messages still queued when it ends are dropped; pending Sends answer 0.
    void Run();
    // Ends Run after the handler now running returns; any thread.
    void Quit();
    bool IsLoopThread() const;

private:
    struct Pending {
        Message message;
        std::shared_ptr<std::promise<intptr_t>> answer;  // set for Send
    };
    intptr_t Dispatch(const Message& message);
    void Wake();
    void DrainQueue();

    int epoll_ = -1;
    int wake_ = -1;
    mutable std::mutex mutex_;
    std::deque<Pending> queue_;
    std::map<int, std::shared_ptr<SourceCallback>> sources_;
    Handler handler_;
    bool quit_ = false;
    bool ended_ = false;
    std::thread::id loopThread_;
};

}  // namespace platform
