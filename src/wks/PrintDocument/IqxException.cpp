/*
 * Carries an error code, source module, line and text for the client's own exceptions, and logs
 * whatever exception a catch handler is holding in the single-line form used across the client.
 */
#include "IqxException.h"

#include <exception>

#include "QxLogger.h"
#include "platform/LastError.h"

namespace iqxlib {

// The code is read from the thread's last error here, so the exception must be built before
// anything else changes that error. A null module becomes an empty string.
CIqxException::CIqxException(const char* module, uint32_t line, std::string text)
    : m_error(static_cast<uint32_t>(GetLastError())), m_line(line), m_module(module ? module : ""),
      m_text(std::move(text))
{
}

CIqxException::CIqxException(uint32_t error, const char* module, uint32_t line, std::string text)
    : m_error(error), m_line(line), m_module(module ? module : ""), m_text(std::move(text))
{
}

void LogCaughtException(const char* method, unsigned iqxLine, unsigned stdLine)
{
    // Rethrowing the exception in flight lets it be sorted by type. It must be called inside a
    // handler, since a bare throw with no active exception terminates the program. Types matched
    // by neither clause leave this function.
    try {
        throw;
    } catch (const CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s: (%u)Exception => Error (%d), Module: \"%s\" (%d). %s", method,
                          iqxLine, static_cast<int>(e.Error()), e.Module().c_str(), static_cast<int>(e.Line()),
                          e.Text().c_str());
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s: (%u)Exception => Descr: \"%s\"", method, stdLine, e.what());
    }
}

}  // namespace iqxlib
