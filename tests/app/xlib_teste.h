// Xlib with XTEST for tests that drive a program through the X server's own pointer and keyboard.
// Include it after the Qt headers: its macros (Bool, Status, None ...) would break them, and are
// undone here for what follows.
#pragma once

#include <QString>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef Status
#undef None
#undef Unsorted
#undef CursorShape

namespace teste_x {

// The pointer moved to (`x`, `y`) on the screen, as a user moves it.
inline void moverPonteiro(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

// A press and release of the pointer's button `botao` where the pointer is.
inline void apertarBotao(Display* d, unsigned int botao) {
  XTestFakeButtonEvent(d, botao, True, CurrentTime);
  XTestFakeButtonEvent(d, botao, False, CurrentTime);
  XSync(d, False);
}

// A key of the X server's keyboard pressed and released, with `modificador` (XK_Shift_L,
// XK_Alt_L ...) held around it when one is given.
inline void teclar(Display* d, KeySym simbolo, KeySym modificador = 0) {
  const KeyCode tecla = XKeysymToKeycode(d, simbolo);
  const KeyCode mod = modificador != 0 ? XKeysymToKeycode(d, modificador) : 0;
  if (mod != 0) XTestFakeKeyEvent(d, mod, True, CurrentTime);
  XTestFakeKeyEvent(d, tecla, True, CurrentTime);
  XTestFakeKeyEvent(d, tecla, False, CurrentTime);
  if (mod != 0) XTestFakeKeyEvent(d, mod, False, CurrentTime);
  XSync(d, False);
}

// `texto` (printable ASCII) typed with `tecla` (a key and its modifier, as teclar takes them),
// Shift held where the character is not its key's first symbol; false when the keyboard has no
// key for one of them.
template <class Texto, class Tecla>
inline bool escreverCom(Display* d, const Texto& texto, Tecla tecla) {
  for (const auto c : texto) {
    const KeySym simbolo = c.unicode() == u' ' ? XK_space : static_cast<KeySym>(c.unicode());
    const KeyCode codigo = XKeysymToKeycode(d, simbolo);
    if (codigo == 0) return false;
    int n = 0;
    KeySym* mapa = XGetKeyboardMapping(d, codigo, 1, &n);
    const bool maiuscula = mapa != nullptr && n > 0 && mapa[0] != simbolo;
    if (mapa != nullptr) XFree(mapa);
    tecla(simbolo, maiuscula ? XK_Shift_L : 0);
  }
  return true;
}

// `texto` typed on the X server's keyboard into whatever has the focus.
inline bool escrever(Display* d, const QString& texto) {
  return escreverCom(d, texto, [d](KeySym simbolo, KeySym modificador) { teclar(d, simbolo, modificador); });
}

}  // namespace teste_x
