#pragma once

#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

// The app window's sizes and its trips to the tray. The window is the top-level window of the
// app's navigator. While its prevent-close setting is on (the window listener turns it on),
// a close request becomes a decision (see WindowListenerWidget) instead of an end.
class WindowManagerRoute {
 public:
  static constexpr int kLarguraTrabalho = 1000;
  static constexpr int kAlturaMaxima = 750;
  static constexpr int kMargemTela = 50;
  static constexpr int kLadoInicial = 650;  // start-up and closing screen

  static constexpr const char* kTituloConfirmacao = "Deseja realmente fechar o Cloud Norvale?";
  static constexpr const char* kTextoConfirmacao =
      "Ao fechar o Cloud Norvale, os processos de verificação do diagnostics não serão concluídos.";
  static constexpr const char* kJanelaConfirmacao = "Cloud Norvale";

  // 1000 wide, the display's height less 50 high, at most 750 (750 without a display).
  static QSize tamanhoTrabalho(std::optional<int> alturaTela);

  // Where a window asking for `tamanho` goes on a screen whose free part (without its panels) is
  // `area`: no larger than the area, centred in it and wholly inside it, so that its caption and
  // its buttons stay in reach on a small screen.
  static QRect geometriaNaArea(QSize tamanho, const QRect& area);
  // The side of the square start-up and closing window: 650, or the free part's smaller side
  // when that is less (the primary screen's; 650 without a screen).
  static int ladoInicial();

  // The app's window, or nullptr while there is no navigator.
  static QWidget* janela();

  // Working size and options once the start-up checks end.
  static QCoro::Task<void> onInitApp();
  // The closing screen's size.
  static void tamanhoFechamento();
  // The window centred in the primary screen's free part, inside it.
  static void centralizar();

  // The user's close, by the caption's "Fechar" or by the window system's (Alt+F4): the closing
  // screen. While a diagnostics run goes on it opens over the screens shown, so that keeping the
  // app open brings them back; otherwise with every other screen removed. Nothing when it is
  // open already.
  static void abrirTelaDeFechamento(QWidget* contexto);
  // Leaves the closing screen for the screens it was opened over (a usable screen when there
  // are none), at the working size.
  static void sairDaTelaDeFechamento();

  // Tray icon on, window hidden. Without a tray the window is minimised instead, so that it
  // stays reachable from the task bar.
  static QCoro::Task<void> hideApp();
  // Tray icon off, window shown again (leaving the closing screen for a usable one).
  static QCoro::Task<void> showApp();
  // The exit chosen in the tray: asks the native confirmation; "Fechar" ends the app,
  // "Cancelar" puts the tray icon back.
  static QCoro::Task<void> exitApp();

  // Closes the window for real (prevent-close off) and ends the app.
  static void destroyApp();

  // The window's prevent-close setting.
  static void definirPreventClose(QWidget* janela, bool ligado);
  static bool preventClose(const QWidget* janela);

  // Test seam: what ends the app (the event loop's exit by default); empty restores it.
  static void definirEncerrar(std::function<void()> encerrar);
  static void encerrar();
};
