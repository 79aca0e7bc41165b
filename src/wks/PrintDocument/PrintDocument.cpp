#include "PrintDocument.h"

#include <cstring>

#include "GlobalManager.h"
#include "PrintDocumentDlg.h"
#include "QxLogger.h"
#include "platform/ExitChannel.h"
#include "platform/MessageLoop.h"
#include "platform/SessionInfo.h"
#include "platform/SessionLock.h"

bool CPrintDocumentApp::HasExitArgument(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], "/exit") == 0)
            return true;
    return false;
}

bool CPrintDocumentApp::InitInstance(int argc, char** argv)
{
    const std::string key = platform::SessionInfo::Key();
    const auto runtimeDir = platform::SessionInfo::RuntimeDir();

    if (HasExitArgument(argc, argv)) {
        // With no running instance there is nobody to tell; either way this process ends now.
        if (runtimeDir)
            platform::ExitChannel::RequestExit(platform::ExitChannel::PathFor(*runtimeDir, key));
        return false;
    }

    platform::SessionLock lock;
    if (runtimeDir && lock.TryAcquire(*runtimeDir, key) == platform::SessionLock::Result::HeldElsewhere)
        return false;  // another instance runs in this session
    // A lock that cannot be set up at all does not stop the start.

    {
        platform::MessageLoop loop;
        CPrintDocumentDlg dialog(loop, runtimeDir.value_or(std::string()), key);
        dialog.DoModal();
    }
    lock.Release();
    return true;
}

int CPrintDocumentApp::ExitInstance()
{
    std::shared_ptr<IQxLogger> logger;
    if (CGlobalManager* gm = CGlobalManager::Instance())
        logger = gm->GetLogger();
    if (logger)
        IQxLogger::Printf(logger.get(), 2, "CPrintDocumentApp::ExitInstance: App stopped successfully");
    return 0;
}
