/*
 * Keeps one manual-reset event per process, created unsignalled on the first call to Process();
 * Set latches it, IsSet polls it, and only ResetForTesting clears it.
 */
#include "ExitSignal.h"

ExitSignal& ExitSignal::Process()
{
    static ExitSignal signal;
    return signal;
}

ExitSignal::ExitSignal()
{
    m_event.Create(/*manualReset=*/true, /*initialState=*/false);
}

void ExitSignal::Set() noexcept
{
    m_event.Set();
}

bool ExitSignal::IsSet() const noexcept
{
    return m_event.IsSet();
}

void ExitSignal::ResetForTesting() noexcept
{
    m_event.Reset();
}

bool IsExitEventSignaled()
{
    return ExitSignal::Process().IsSet();
}
