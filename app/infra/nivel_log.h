#pragma once

#include <QString>

// Levels of the session log, in order; the app itself writes only INF and ERR records.
enum class NivelLog { debug = 0, info = 1, warning = 2, error = 3 };

// The tag a record shows: DBG, INF, WRN, ERR.
QString nivelLogTag(NivelLog nivel);
