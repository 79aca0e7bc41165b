// The document side of the protocol client: what the document thread does with each document
// message, and the job commands from the server. Until documents are printed here, document
// messages are logged and dropped and job commands are refused.
#include "CourierdeskClient.h"

#include "QxLogger.h"

void CCourierdeskClient::ProcessReceivedPacket(const ReceivedPacket& packet)
{
    IQxLogger::Printf(g_pQxLogger, 1, "CCourierdeskClient::ProcessDocumentDataThread: [%s]: %s(%d), DataSize = %d byte(s) not handled. Skip packet...",
                      ToString().c_str(), GetNetCommandName(packet.Command), int(packet.Command), int(packet.DataSize));
}

bool CCourierdeskClient::RemoteDocumentControl(const ReceivedPacket&)
{
    return false;
}
