// print_server_peer: drives a loopback channel library by hand. Serves a control socket (its path
// is printed as VANTLER_LOOPBACK_CONTROL=...) and reads commands from standard input:
//   open <guid> <id> <user|service> <user> <domain>   close <guid>   raw <control line>
//   connect <guid>   negotiate [version-hex flags-hex confirm]   send <cmd> <status> [payload-hex]
//   announce <cmd> <size> (a header, no payload)   flood <cmd> <size> <count> (zero payloads; prints how many went)
//   breaklisten <guid>   recv   hangup   reset   quit
// Control lines both ways are logged on standard error.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "print_server_peer.h"

using namespace print_server_peer;

int main() {
  Broker broker;
  Connection conn;
  std::printf("VANTLER_LOOPBACK_CONTROL=%s\n", broker.ControlPath().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    bool ok = true;
    if (cmd == "open") {
      std::string guid, type, user, domain;
      std::uint32_t id = 0;
      in >> guid >> id >> type >> user >> domain;
      broker.OpenSession(guid, id, type, user, domain);
    } else if (cmd == "close") {
      std::string guid;
      in >> guid;
      broker.CloseSession(guid);
    } else if (cmd == "raw") {
      broker.SendRaw(line.size() > 4 ? line.substr(4) : "");
    } else if (cmd == "connect") {
      std::string guid;
      in >> guid;
      auto at = broker.WaitListen(guid);
      ok = at && conn.Connect(*at);
    } else if (cmd == "negotiate") {
      std::string version = "10500", flags = "77";
      unsigned confirm = 0;
      in >> version >> flags >> confirm;
      auto answer = Negotiate(conn, std::uint32_t(std::stoul(version, nullptr, 16)), std::uint32_t(std::stoul(flags, nullptr, 16)),
                              std::uint8_t(confirm));
      ok = answer.has_value();
      if (answer) std::printf("answer status=%u\n", answer->status);
    } else if (cmd == "send") {
      std::uint32_t c = 0, status = 0;
      std::string hex;
      in >> c >> status >> hex;
      std::vector<std::uint8_t> payload;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        payload.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
      ok = conn.Send(c, std::uint8_t(status), payload);
    } else if (cmd == "announce") {
      std::uint32_t c = 0, size = 0;
      in >> c >> size;
      ok = conn.Announce(c, 0, size);
    } else if (cmd == "flood") {
      std::uint32_t c = 0, size = 0;
      std::size_t count = 0;
      in >> c >> size >> count;
      const std::size_t sent = conn.Flood(c, std::vector<std::uint8_t>(size, 0), count, kDefaultWait);
      std::printf("flooded %zu\n", sent);
      ok = sent == count;
    } else if (cmd == "breaklisten") {
      std::string guid;
      in >> guid;
      broker.BreakListen(guid);
    } else if (cmd == "recv") {
      auto p = conn.Recv();
      ok = p.has_value();
      if (p)
        std::printf("packet cmd=%u status=%u size=%u %s\n", p->cmd, p->status, p->size,
                    vantler_loopback::HexEncode(p->payload.data(), std::min<std::size_t>(p->payload.size(), 64)).c_str());
    } else if (cmd == "hangup") {
      conn.Close();
    } else if (cmd == "reset") {
      conn.Reset();
    } else if (cmd == "quit") {
      break;
    } else if (!cmd.empty()) {
      std::printf("unknown command: %s\n", cmd.c_str());
      continue;
    }
    if (!cmd.empty()) std::printf("%s\n", ok ? "ok" : "failed");
    std::fflush(stdout);
  }
  return 0;
}
