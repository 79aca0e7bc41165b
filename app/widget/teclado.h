#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;

// Keyboard use of the screens: which control a screen starts on, the Tab order, and the buttons
// that Return and Escape stand for.
namespace Teclado {

// The button that Return in one of the screen's fields presses (Avançar, Confirmar, Iniciar).
void marcarPrincipal(QAbstractButton* botao);
// The button that Escape presses in a dialog (its Cancelar).
void marcarCancelar(QAbstractButton* botao);
// Part of the frame around a screen's content: `ordem` 0 for the sidebar, 1 for the title bar.
// Tab goes through the frame's parts, in that order, before the content.
void marcarMoldura(QWidget* parte, int ordem);
// What a screen shows while it loads (its busy text): with no control of its own yet, the screen
// starts with the focus there, not on its frame, so that the keys stay on the screen.
void marcarEspera(QWidget* espera);
// A button of a row whose Left and Right move along the row (tab heads); on other buttons they
// move nothing, and Up and Down move nothing on any button outside a group of choices.
void marcarSetasNaLinha(QAbstractButton* botao);
bool setasNaLinha(const QAbstractButton* botao);

// The controls inside `raiz` that Tab stops on, in reading order: the frame's parts first, then
// the rest, each top to bottom and, along one line, left to right.
QList<QWidget*> ordemDeLeitura(QWidget* raiz);

// Gives the focus to the first field of `raiz`'s content, else its primary button, else its
// first control. False when it has none.
bool focarInicio(QWidget* raiz);

// Whether `w` is a control of `raiz`'s content: not one of its frame's parts, nor `raiz` itself.
bool noConteudo(const QWidget* w, QWidget* raiz);

// The primary button nearest to `de` inside `raiz`, shown and enabled; nullptr when none.
QAbstractButton* principalDe(QWidget* de, QWidget* raiz);
// The Cancelar of `raiz` when it has one, else its only button; nullptr otherwise.
QAbstractButton* cancelarDe(QWidget* raiz);

}  // namespace Teclado
