// The print client's root object: it brings the logger up before anything else runs, creates the
// engines once in a fixed order, and releases them in the reverse dependency order. Every component
// reaches an engine only through a short-lived shared reference taken from the manager's weak
// references, so an engine that is being released is simply found missing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class IQxLogger;
class CQxLogger;
class CFileStorage;
class CPrintManager;
class CClientEngine;
class CNetworkEngine;

// How the engines are made. An empty function means that engine is not part of this build; the
// manager then holds none and its accessor answers empty.
struct EngineFactory {
    std::function<std::shared_ptr<CFileStorage>()> fileStorage;
    std::function<std::shared_ptr<CPrintManager>(const std::shared_ptr<CFileStorage>&)> printManager;
    std::function<std::shared_ptr<CClientEngine>()> clientEngine;
    std::function<std::shared_ptr<CNetworkEngine>()> networkEngine;

    // The engines of the program.
    static EngineFactory Program();
};

class CGlobalManager {
public:
    static constexpr uint32_t kProgramVersion = 0x10702;

    struct Options {
        std::string logDirectory;  // empty: the common log folder (DOCRELAY_COMMON_APPDATA)
        std::string configPath;    // empty: the settings file (DOCRELAY_CONFIG_FILE)
        EngineFactory factory = EngineFactory::Program();
    };

    // Brings the logger up and writes the start line. Throws std::runtime_error when the logger
    // cannot be set up, and iqxlib::CIqxException when a manager already exists in this process.
    CGlobalManager();
    explicit CGlobalManager(Options options);
    // The exit teardown: Destroy, then the logger goes.
    ~CGlobalManager();
    CGlobalManager(const CGlobalManager&) = delete;
    CGlobalManager& operator=(const CGlobalManager&) = delete;

    // The manager of this process, null before its constructor has finished and after teardown.
    static CGlobalManager* Instance() noexcept { return s_instance.load(); }

    // Creates the engines once; true when they exist (also when they already did), false when a
    // constructor failed. Runs on the start-up thread, never together with Destroy.
    bool Create();
    // Releases the engines: network engine, client engine, print manager, document store. Safe to
    // repeat and when nothing was created. An engine a caller still holds ends when that reference
    // goes, on that caller's thread; the teardown waits for it (bounded) before the logger goes.
    void Destroy();

    // Shared reference to an engine for the length of one operation; empty when it was never
    // created or is being released. Any thread, any time.
    std::shared_ptr<CNetworkEngine> GetNetworkEngine() const { return m_networkRef.load().lock(); }
    std::shared_ptr<CClientEngine> GetClientEngine() const { return m_clientRef.load().lock(); }
    std::shared_ptr<CPrintManager> GetPrintManager() const { return m_printManagerRef.load().lock(); }
    std::shared_ptr<CFileStorage> GetFileStorage() const { return m_storageRef.load().lock(); }
    std::shared_ptr<IQxLogger> GetLogger() const { return m_loggerRef.load().lock(); }

    bool IsCreated() const noexcept { return m_created.load() != 0; }

    // How long the teardown waits for engines that callers still hold.
    static constexpr std::chrono::milliseconds kEngineEndWait{10000};

private:
    // Counts the engines made and not yet ended, whatever thread ends them.
    struct EngineCount {
        std::mutex mutex;
        std::condition_variable ended;
        int alive = 0;
    };
    template <class T>
    std::shared_ptr<T> Counted(std::shared_ptr<T> engine);
    bool WaitForEnginesToEnd(std::chrono::milliseconds bound);

    std::shared_ptr<EngineCount> m_engineCount = std::make_shared<EngineCount>();
    std::atomic<uint32_t> m_created{0};
    // Each engine: a weak reference that any thread reads, then the owner that only Create and
    // Destroy touch.
    std::atomic<std::weak_ptr<CNetworkEngine>> m_networkRef;
    std::shared_ptr<CNetworkEngine> m_network;
    std::atomic<std::weak_ptr<CClientEngine>> m_clientRef;
    std::shared_ptr<CClientEngine> m_client;
    std::atomic<std::weak_ptr<CPrintManager>> m_printManagerRef;
    std::shared_ptr<CPrintManager> m_printManager;
    std::atomic<std::weak_ptr<CFileStorage>> m_storageRef;
    std::shared_ptr<CFileStorage> m_storage;
    std::atomic<std::weak_ptr<IQxLogger>> m_loggerRef;
    std::shared_ptr<CQxLogger> m_logger;

    EngineFactory m_factory;

    static std::atomic<CGlobalManager*> s_instance;
};
