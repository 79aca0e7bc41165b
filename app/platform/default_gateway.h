#pragma once

#include <QString>

// The workstation's default IPv4 gateway, read from the kernel's routing table
// (`<raiz>/proc/net/route`: destination and mask 0, up and gateway flags set, lowest metric,
// the first such route on a tie). Never throws: no table or no default route gives "".
QString lerGatewayPadrao(const QString& raiz = QStringLiteral("/"));
