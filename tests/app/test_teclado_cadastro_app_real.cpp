// The real program by keyboard alone (the X server's keys, never the pointer), the focused control
// read over the accessibility bus after each step: an access registered through the wizard with
// Tab, typing and Return; the access deleted through its dialog; a PIN set and then asked at the
// next start. Run it under scripts/with-session.sh.
#include <QString>

#include <gtest/gtest.h>

#include "fake_web_service.h"
#include "programa_real.h"

// Last: they bring Xlib.
#include "atspi_programa.h"
#include "leitor_de_foco.h"

// Failures show the texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Text typed (none: nothing), then a key, then the control that must have the focus within `ms`.
struct Passo {
  QString texto;
  KeySym tecla;
  QString foco;
  int ms = 5000;
};

class TecladoAppReal : public TesteDoProgramaReal<> {
 protected:
  // Tab (Shift+Tab with `voltar`) until the control named `nome` has the focus, at most `vezes`;
  // the name focused last.
  QString tabAte(const QString& nome, bool voltar = false, int vezes = 25) {
    foco.ate(LeitorDeFoco::chamado(nome), [&] { tela->teclar(XK_Tab, voltar ? XK_Shift_L : 0); }, vezes);
    return foco.esperarFoco(nome, 0);
  }
  // The steps in order; false (with the failure told) at the first whose focus did not come.
  bool andar(const std::vector<Passo>& passos) {
    for (const Passo& p : passos) {
      if (!p.texto.isEmpty()) tela->escrever(p.texto);
      tela->teclar(p.tecla);
      const QString agora = foco.esperarFoco(p.foco, p.ms);
      EXPECT_EQ(agora, p.foco) << "after " << p.texto.toStdString() << " " << XKeysymToString(p.tecla);
      if (agora != p.foco) return false;
    }
    return true;
  }
  void iniciar() {
    ASSERT_TRUE(foco.pronto()) << "no accessibility bus or registry";
    ASSERT_TRUE(_app.iniciar(_servico.baseUrl()));
    tela.emplace();
    ASSERT_TRUE(tela->pronto()) << "no accessibility bus or X display";
  }
  void reiniciar() {
    tela.reset();
    _app.encerrar();
    iniciar();
  }

  fake::FakeWebService _servico;
  // Before the program: it sends focus events only to a listener it knows of.
  LeitorDeFoco foco;
  std::optional<ProgramaAtspi> tela;
};

TEST_F(TecladoAppReal, CadastroPinEExclusaoSoPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar());
  // First run: the wizard's welcome, its one action focused.
  ASSERT_EQ(foco.esperarFoco(QStringLiteral("Iniciar"), 60000), QStringLiteral("Iniciar"));
  ASSERT_TRUE(andar({{{}, XK_Return, QStringLiteral("Documento")}}));
  // Return on an empty field: the step's own check, as Avançar gives it.
  tela->teclar(XK_Return);
  EXPECT_TRUE(tela->esperarNome(QStringLiteral("Documento é obrigatório."), 5000).has_value());
  // Each step by its field and Return (the keypad's Enter too); the review opens on its main
  // button, not on the sidebar.
  ASSERT_TRUE(andar({{QStringLiteral("12345678000195"), XK_KP_Enter, QStringLiteral("Token")},
                     {QStringLiteral("tok-123"), XK_Return, QStringLiteral("Nome do usuário")},
                     {QStringLiteral("ana"), XK_Return, QStringLiteral("Avançar")}}));
  // The review's fields are reached by Shift+Tab; Return in one registers.
  EXPECT_EQ(tabAte(QStringLiteral("Nome do usuário"), true, 3), QStringLiteral("Nome do usuário"));
  const QString acesso = QStringLiteral("ana - Norvale Local");
  ASSERT_TRUE(andar({{{}, XK_Return, QStringLiteral("Ir para o acesso"), 30000}, {{}, XK_Return, acesso, 15000}}));

  // The access deleted through its dialog: it opens on its field, Cancelar gives the focus back to
  // "Excluir acesso"; then the name typed and Return delete it, and its message's OK is focused
  // and pressed by Return; the last access gone, the app goes back to the wizard.
  ASSERT_EQ(tabAte(QStringLiteral("Excluir acesso")), QStringLiteral("Excluir acesso"));
  ASSERT_TRUE(andar({{{}, XK_Return, QStringLiteral("Acesso")}}));
  EXPECT_EQ(tabAte(QStringLiteral("Cancelar")), QStringLiteral("Cancelar"));
  ASSERT_TRUE(andar({{{}, XK_space, QStringLiteral("Excluir acesso")},
                     {{}, XK_Return, QStringLiteral("Acesso")},
                     {QStringLiteral("ana"), XK_Return, QStringLiteral("OK"), 20000},
                     {{}, XK_Return, QStringLiteral("Iniciar"), 20000}}));
  EXPECT_FALSE(tela->esperarNome(acesso, 500).has_value());

  // A PIN set from the sidebar's "PIN": its page opens on its first button once the stored PIN
  // is read; the eye between the two fields is a Tab stop.
  ASSERT_EQ(tabAte(QStringLiteral("PIN")), QStringLiteral("PIN"));
  ASSERT_TRUE(andar({{{}, XK_space, QStringLiteral("Habilitar um PIN")},
                     {{}, XK_Return, QStringLiteral("PIN")},
                     {QStringLiteral("123456"), XK_Tab, QStringLiteral("Mostrar PIN")},
                     {{}, XK_Tab, QStringLiteral("Confirmar PIN")}}));
  tela->escrever(QStringLiteral("123456"));
  tela->teclar(XK_Return);
  ASSERT_TRUE(tela->esperarNome(QStringLiteral("PIN habilitado com sucesso"), 10000).has_value());
  EXPECT_EQ(foco.esperarFoco(QStringLiteral("Confirmar"), 3000), QStringLiteral("Confirmar"));
  EXPECT_TRUE(andar({{{}, XK_Escape, QStringLiteral("Atualizar seu PIN")}}));

  // The next start asks the PIN: a wrong one is refused, the right one opens the accesses.
  ASSERT_NO_FATAL_FAILURE(reiniciar());
  ASSERT_EQ(foco.esperarFoco(QStringLiteral("PIN"), 60000), QStringLiteral("PIN"));
  tela->escrever(QStringLiteral("654321"));
  tela->teclar(XK_Return);
  EXPECT_TRUE(tela->esperarNome(QStringLiteral("PIN inválido"), 8000).has_value()) << "a wrong PIN gave no message";
  // The message's button is focused: Return closes it, and the field has the focus again.
  EXPECT_EQ(foco.esperarFoco(QStringLiteral("OK"), 3000), QStringLiteral("OK"));
  ASSERT_TRUE(andar({{{}, XK_Return, QStringLiteral("PIN")}}));
  for (int i = 0; i < 6; ++i) tela->teclar(XK_BackSpace);
  // No access is left: the wizard's welcome again.
  EXPECT_TRUE(andar({{QStringLiteral("123456"), XK_Return, QStringLiteral("Iniciar"), 20000}}));
}

}  // namespace
