// The process's exit event: set when this session's instance is asked to stop ("/exit" through the
// exit socket, or the end of the logon session). Manual reset: once set it stays set.
#pragma once

#include "platform/Event.h"

class ExitSignal {
public:
    // The one exit event of the process.
    static ExitSignal& Process();

    // False when the event cannot be made (then nothing can wait on it).
    bool Valid() const noexcept { return m_event.IsValid(); }
    void Set() noexcept;
    bool IsSet() const noexcept;
    iqxlib::Event& Event() noexcept { return m_event; }

    // Tests run several instances in one process.
    void ResetForTesting() noexcept;

private:
    ExitSignal();
    iqxlib::Event m_event;
};

// True once this process has been asked to stop; start-up steps skip themselves then.
bool IsExitEventSignaled();
