#pragma once

class QApplication;
class QPainter;
class QRect;
class QWidget;

// The keyboard focus drawn plainly on every control of the app: a ring inside the focused
// control's edge, an outer band in the primary colour and an inner one in white, so that it
// reads on the light surfaces, on the green buttons and on the navy bars alike. Lists mark their
// current row instead (desenharAnel on the row).
namespace AnelDeFoco {

// Follows the application's focus from now on (once; later calls do nothing).
void instalar(QApplication& app);
// The ring of `filho`'s focus drawn on `moldura`, a frame around it (a text field's fill).
void desenharEm(QWidget* filho, QWidget* moldura);
// The ring itself, inside `area`.
void desenharAnel(QPainter& p, const QRect& area);

inline constexpr int kLargura = 2;

}  // namespace AnelDeFoco
