// The fake web service as a program, for local runs of the app:
//   fake_web_service [--port N] [--senha TEXTO]
// Serves the default answers of every endpoint on 127.0.0.1 until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fake_web_service.h"

int main(int argc, char** argv) {
  int port = 18080;
  std::string password;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || v <= 0 || v > 65535) {
        std::fprintf(stderr, "fake_web_service: invalid port\n");
        return 2;
      }
      port = static_cast<int>(v);
    } else if (arg == "--senha" && i + 1 < argc) {
      password = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fake_web_service [--port N] [--senha TEXTO]\n");
      return 2;
    }
  }

  // Signals are taken synchronously below; block them before the server's threads exist.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    fake::FakeWebService service(port);
    if (!password.empty()) service.setAdvancedPassword(password);
    std::printf("fake_web_service: %s\n", service.baseUrl().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_web_service: %s\n", e.what());
    return 1;
  }
  return 0;
}
