#pragma once

#include <QColor>
#include <QString>

class QApplication;

// Theme colours of the app (ARGB); other screens mean these when they name the primary,
// secondary or surface colour.
namespace Tema {
inline constexpr QRgb kPrimaria = 0xFF002C59;
inline constexpr QRgb kSecundaria = 0xFF049870;
inline constexpr QRgb kTerciaria = 0xFF969696;
inline constexpr QRgb kErro = 0xFFED5565;
inline constexpr QRgb kContorno = 0xFFE5E6E7;
inline constexpr QRgb kSuperficie = 0xFFE7EEF7;
inline constexpr const char* kFonte = "Arial";

inline QColor primaria() { return QColor::fromRgba(kPrimaria); }
inline QColor secundaria() { return QColor::fromRgba(kSecundaria); }
inline QColor terciaria() { return QColor::fromRgba(kTerciaria); }
inline QColor erro() { return QColor::fromRgba(kErro); }
inline QColor contorno() { return QColor::fromRgba(kContorno); }
inline QColor superficie() { return QColor::fromRgba(kSuperficie); }

// Palette, font, style sheet (the scroll bars) and focus ring (AnelDeFoco) of the whole app.
void aplicar(QApplication& app);
// The app-wide style sheet that aplicar sets.
QString folhaDeEstilo();
}  // namespace Tema
