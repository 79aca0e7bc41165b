// The body of the handshake task that the client engine runs for every accepted connection: the
// exchange of ConnectionHandshake.h, the cancellation check, and the hand-over of the connection's
// new protocol client to the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ClientEngine.h"
#include "ConnectionHandshake.h"

namespace Handshake {

// Makes, starts and returns the protocol client of a negotiated connection; null when it did not
// start (the factory logs why). Throws what the client's constructor throws.
using ClientFactory = std::function<std::shared_ptr<IProtocolClient>(const std::string& guid, VT_HANDLE c, uint32_t flags)>;

// The handshake task's body for the client engine: the exchange (Negotiate) on the table that `api`
// gives (null: the channel is gone, status 8), the cancellation check, the client made by `factory`
// and handed to the engine, and the closing log line. Cancelled: no value.
CClientEngine::HandshakeFunction MakeHandshake(std::function<const VantlerApi*()> api, ClientFactory factory);

// The program's: the network engine's table, and a CCourierdeskClient with the global manager's
// document store and print manager.
CClientEngine::HandshakeFunction ProgramHandshake();

}  // namespace Handshake
