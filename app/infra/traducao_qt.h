#pragma once

// Qt's own dialogs and buttons (the save dialog's "Save", "Cancel") in the app's language,
// Portuguese, whatever locale the app formats with. Installs Qt's translation once, for the
// application's life; false when the system has none.
bool instalarTraducaoDoQt();
