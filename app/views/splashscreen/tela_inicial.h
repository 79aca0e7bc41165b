#pragma once

#include <QColor>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// The look shared by the start-up and closing screens: the surface colour, the window's own
// caption in the top corner (the window has no system one), the logo in the middle and a
// status line below it (16 px).
namespace TelaInicial {

// Lays out `tela` down to the logo and returns the column, for the screen to add the rest.
QVBoxLayout* montar(QWidget* tela);
// Starts drawing the logo and the caption's icons on worker threads while the program builds its
// window, at the display's pixel ratio `escala`.
void desenharAntes(qreal escala);
QLabel* status(QWidget* pai);
void mostrarStatus(QLabel* rotulo, const QString& texto, const QColor& cor);

}  // namespace TelaInicial
