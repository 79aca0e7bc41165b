#pragma once

#include <QPair>
#include <QString>
#include <QVariant>
#include <QList>

// The data map of a log record. Keys keep the order in which they were added, as the
// records' readers expect them (a QVariantMap would sort them).
using DadosLog = QList<QPair<QString, QVariant>>;
