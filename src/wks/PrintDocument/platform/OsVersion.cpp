/*
 * Builds the operating-system line from the os-release PRETTY_NAME, the kernel release from uname
 * and, on x86, the word size.
 */
#include "platform/OsVersion.h"

#include <sys/utsname.h>

#include <cstring>
#include <fstream>

namespace {

std::string PrettyName()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            // 12 is the length of "PRETTY_NAME="; a pair of matching surrounding quotes is
            // stripped.
            std::string v = line.substr(12);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return "Linux";
}

}  // namespace

std::string OsVersionText()
{
    utsname u;
    if (::uname(&u) != 0)
        return "uname failed.";
    std::string text = PrettyName() + " (kernel " + u.release + ")";
    // x86_64 gets 64-bit; i386 to i686 ('i', any one character, then "86") get 32-bit; other
    // machines get no suffix.
    if (std::strcmp(u.machine, "x86_64") == 0)
        text += ", 64-bit";
    else if (u.machine[0] == 'i' && std::strcmp(u.machine + 2, "86") == 0)
        text += ", 32-bit";
    if (text.size() > 4096)
        text.resize(4096);
    return text;
}
