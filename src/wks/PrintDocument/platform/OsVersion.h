// One line describing the operating system, for the header of the log files:
// "<PRETTY_NAME of os-release> (kernel <release>)", then ", 64-bit" or ", 32-bit" on x86.
#pragma once

#include <string>

std::string OsVersionText();
