/*
 * Brings up the logger in the constructor and refuses a second manager in the process. Create then
 * builds the engines through the factory in the order storage, print manager, client, network.
 * Each engine is wrapped by Counted, so its final release lowers a shared live count, and a weak
 * reference to it is published for any thread to read. Destroy drops the manager's owners in
 * reverse order. The destructor calls Destroy, waits a bounded time for engines other threads
 * still hold, and only then drops the logger and clears every reference.
 */
#include "GlobalManager.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "BuildDate.h"
#include "ClientEngine.h"
#include "FileStorage.h"
#include "IqxException.h"
#include "NetworkEngine.h"
#include "PrintManager.h"
#include "QxLogger.h"
#include "build_settings.h"
#include "platform/ConfigStore.h"
#include "platform/LastError.h"
#include "platform/ProcessInfo.h"
#include "platform/SessionInfo.h"

// Set only as the constructor's last step, so a constructor that throws leaves it null.
std::atomic<CGlobalManager*> CGlobalManager::s_instance{nullptr};

EngineFactory EngineFactory::Program()
{
    // The engines join here as they are built; until then the manager holds none of them.
    EngineFactory factory;
    factory.fileStorage = [] { return std::make_shared<CFileStorage>(); };
    factory.printManager = [](const std::shared_ptr<CFileStorage>& storage) { return std::make_shared<CPrintManager>(storage); };
    factory.clientEngine = [] { return std::make_shared<CClientEngine>(); };
    factory.networkEngine = [] { return std::make_shared<CNetworkEngine>(); };
    return factory;
}

CGlobalManager::CGlobalManager() : CGlobalManager(Options{}) {}

CGlobalManager::CGlobalManager(Options options) : m_factory(std::move(options.factory))
{
    // A second manager is refused before any logger is built; the thrown code is the calling
    // thread's current last error.
    if (CGlobalManager* existing = s_instance.load()) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CGlobalManager::CGlobalManager: (32)One instance: 0x%016" PRIXPTR
                          " of this class has already been created.",
                          reinterpret_cast<uintptr_t>(existing));
        throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "GlobalManager.cpp", 34);
    }

    const std::string directory =
        options.logDirectory.empty() ? CQxLogger::DefaultLogDirectory() : options.logDirectory;
    const std::string configPath = options.configPath.empty() ? ConfigStore::DefaultPath() : options.configPath;

    // The nothrow allocation sends an out-of-memory result down the same throw path as a failed
    // Initialize.
    auto* logger = new (std::nothrow) CQxLogger(directory);
    // A user who cannot write the common folder still gets a log, in a folder of their own.
    if (logger != nullptr && options.logDirectory.empty())
        logger->SetFallbackDirectory(CQxLogger::UserStateLogDirectory());
    // The error is saved before delete and restored after, so the thrown text reports Initialize's
    // error and not one the logger's destructor may have set.
    if (logger != nullptr && !logger->Initialize(configPath)) {
        const int err = iqxlib::GetLastError();
        delete logger;
        logger = nullptr;
        iqxlib::SetLastError(err);
    }
    if (logger == nullptr) {
        // Clears the global so log calls made while this exception unwinds find no logger.
        g_pQxLogger.store(nullptr);
        char text[256];
        std::snprintf(text, sizeof text, "%s(%d): %s. GLE=%d", "GlobalManager.cpp", 45,
                      "Failed to create CQxLogger instance", iqxlib::GetLastError());
        throw std::runtime_error(text);
    }
    m_logger.reset(logger);
    g_pQxLogger.store(logger);

    logger->SetPrefixFlags(kPrefixStandard);
    // An unknown user name becomes an empty string rather than failing start-up.
    logger->OpenUserLog(platform::ProcessInfo::UserName(platform::ProcessInfo::UserId()).value_or(std::string()),
                        platform::SessionInfo::NumericId());
    IQxLogger::PrintfTagged(logger, "SERVICE", "Start service %s. Version program 0x%X",
                            DocrelayBuildDate(), kProgramVersion);

    // Only a weak reference is published, so GetLogger answers empty once m_logger is reset in the
    // destructor.
    m_loggerRef.store(std::weak_ptr<IQxLogger>(std::static_pointer_cast<IQxLogger>(m_logger)));
    s_instance.store(this);
}

CGlobalManager::~CGlobalManager()
{
    // The owners go first; an engine held elsewhere can still end later and log through the logger
    // kept below.
    Destroy();
    // A library callback may still hold an engine; its destructor logs, so the logger stays until then.
    if (!WaitForEnginesToEnd(kEngineEndWait))
        IQxLogger::Printf(g_pQxLogger, 1, "CGlobalManager::~CGlobalManager: engines still held after %d ms",
                          static_cast<int>(kEngineEndWait.count()));
    // The global is cleared before the logger is destroyed, so a caller reading it afterwards
    // finds none instead of a logger being torn down.
    g_pQxLogger.store(nullptr);
    m_logger.reset();  // drains and closes the log files
    s_instance.store(nullptr);
    m_loggerRef.store({});
    m_networkRef.store({});
    m_clientRef.store({});
    m_printManagerRef.store({});
    m_storageRef.store({});
}

// The engine behind a reference whose last release (on any thread) ends the engine and then counts it
// as ended.
template <class T>
std::shared_ptr<T> CGlobalManager::Counted(std::shared_ptr<T> engine)
{
    // An empty engine is passed back uncounted, so a failed factory leaves the live count
    // unchanged.
    if (!engine)
        return engine;
    T* raw = engine.get();
    // The deleter holds its own copy of the counter, so a release after the manager is gone still
    // has a counter to lower.
    std::shared_ptr<EngineCount> count = m_engineCount;
    {
        std::lock_guard lock(count->mutex);
        ++count->alive;
    }
    // An aliasing reference: it leaves the engine's own shared-from-this link alone.
    std::shared_ptr<void> guard(nullptr, [inner = std::move(engine), count](void*) mutable {
        inner.reset();
        std::lock_guard lock(count->mutex);
        --count->alive;
        count->ended.notify_all();
    });
    // The aliasing constructor shares the guard's control block but points at the engine, so the
    // weak references and every caller copy keep the guard alive.
    return std::shared_ptr<T>(guard, raw);
}

bool CGlobalManager::WaitForEnginesToEnd(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_engineCount->mutex);
    // Returns true at once when nothing is alive; returns false if the bound passes with engines
    // still held.
    return m_engineCount->ended.wait_for(lock, bound, [&] { return m_engineCount->alive == 0; });
}

bool CGlobalManager::Create()
{
    // A second call rebuilds nothing.
    if (m_created.load() != 0)
        return true;
    try {
        // Storage and the print manager are kept from an earlier failed call and reused. The print
        // manager receives m_storage, which is null when the storage factory is empty.
        if (m_factory.fileStorage && !m_storage) {
            m_storage = Counted(m_factory.fileStorage());
            m_storageRef.store(m_storage);
        }
        if (m_factory.printManager && !m_printManager) {
            m_printManager = Counted(m_factory.printManager(m_storage));
            m_printManagerRef.store(m_printManager);
        }
        if (m_factory.clientEngine) {
            m_client = Counted(m_factory.clientEngine());
            m_clientRef.store(m_client);
        }
        if (m_factory.networkEngine) {
            m_network = Counted(m_factory.networkEngine());
            m_networkRef.store(m_network);
        }
    } catch (const iqxlib::CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CGlobalManager::Create: (101)Exception => Error (%d), Module: \"%s\" (%d). %s",
                          static_cast<int>(e.Error()), e.Module().c_str(), static_cast<int>(e.Line()),
                          e.Text().c_str());
        m_network.reset();
        m_client.reset();
        return false;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CGlobalManager::Create: (107)Exception => Descr: \"%s\"", e.what());
        m_network.reset();
        m_client.reset();
        return false;
    }
    // Marked created only after every factory has succeeded.
    m_created.store(1);
    return true;
}

void CGlobalManager::Destroy()
{
    // Reverse of creation order. Each reset drops only the manager's owner, and the weak
    // references are left to expire. Clearing the flag lets Create run again.
    m_network.reset();
    m_client.reset();
    m_printManager.reset();
    m_storage.reset();
    m_created.store(0);
}
