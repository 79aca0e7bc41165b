// The exception record of the print client. Thrown by value and caught by reference, so nothing
// can leak; catch sites log it with LogCaughtException.
#pragma once

#include <cstdint>
#include <string>

namespace iqxlib {

class CIqxException {
public:
    // The error code is the calling thread's last error at the raise site.
    CIqxException(const char* module, uint32_t line, std::string text = {});
    CIqxException(uint32_t error, const char* module, uint32_t line, std::string text = {});

    uint32_t Error() const noexcept { return m_error; }
    uint32_t Line() const noexcept { return m_line; }
    const std::string& Module() const noexcept { return m_module; }
    const std::string& Text() const noexcept { return m_text; }

private:
    uint32_t m_error;
    uint32_t m_line;
    std::string m_module;
    std::string m_text;
};

// For use inside `catch (...)` at a thread, task or callback boundary: logs the exception in flight at
// level 0 with the catching method's name, as
//   "<method>: (<iqxLine>)Exception => Error (%d), Module: "%s" (%d). %s"  for a CIqxException, or
//   "<method>: (<stdLine>)Exception => Descr: "%s""                      for a std::exception.
// Any other exception is rethrown.
void LogCaughtException(const char* method, unsigned iqxLine, unsigned stdLine);

}  // namespace iqxlib
