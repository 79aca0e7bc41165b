// The real program on an X server of the test's own, with AT-SPI on, for the tests that drive it
// by keys alone: the X server and a display on it, the window probe that tells when a key was
// handled, the focus as a screen reader follows it and the screens as it reads them. A test that
// includes it lists leitor_de_foco.h among its sources, with AUTOMOC on. Include it after the Qt
// headers: Xlib's macros would break them.
#pragma once

#include <gtest/gtest.h>

#include "programa_real.h"
#include "programa_real_x.h"
#include "atspi_programa.h"
#include "leitor_de_foco.h"
#include "sonda_janela.h"

// After each test the program is ended (before its X server goes) and its connection data
// removed; a test's own TearDown ends what else it started, then calls this one.
class TesteTecladoReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(naSessaoDeTeste()) << "run under scripts/with-session.sh";
    ASSERT_TRUE(x.pronto()) << "Xvfb did not start";
    _d = XOpenDisplay(x.nome().toLatin1().constData());
    ASSERT_NE(_d, nullptr);
    ASSERT_TRUE(foco.pronto()) << "no accessibility bus or registry";
    ASSERT_TRUE(tela.pronto()) << "no accessibility bus";
  }
  void TearDown() override {
    app.encerrar();
    esquecerDadosDeConexao();
    if (_d != nullptr) XCloseDisplay(_d);
    _d = nullptr;
  }

  teste_x::ServidorX x;
  SondaJanela sonda{x.nome().toLatin1().constData()};
  LeitorDeFoco foco;
  ProgramaAtspi tela;
  ProgramaReal app;
  Display* _d = nullptr;
};
