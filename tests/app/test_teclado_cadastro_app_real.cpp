// The real program by keyboard alone (the X server's keys, never the pointer), the focused control
// read over the accessibility bus after each step: an access registered through the wizard with
// Tab, typing and Return; the access deleted through its dialog; a PIN set and then asked at the
// next start. Run it under scripts/with-session.sh.
#include <QString>

#include <gtest/gtest.h>

#include "fake_web_service.h"
#include "programa_real.h"

// Last: it brings Xlib.
#include "atspi_programa.h"

// Failures show the texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class TecladoAppReal : public TesteDoProgramaReal<> {
 protected:
  // Tab (Shift+Tab with `voltar`) until the control named `nome` has the focus, at most `vezes`.
  QString tabAte(const QString& nome, bool voltar = false, int vezes = 25) {
    QString foco = tela->esperarFoco(nome, 300);
    for (int i = 0; i < vezes && foco != nome; ++i) {
      tela->teclar(XK_Tab, voltar);
      foco = tela->esperarFoco(nome, 400);
    }
    return foco;
  }
  void iniciar() {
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
  std::optional<ProgramaAtspi> tela;
};

TEST_F(TecladoAppReal, CadastroPinEExclusaoSoPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar());
  // First run: the wizard's welcome, its one action focused.
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Iniciar"), 60000), QStringLiteral("Iniciar"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Documento"), 5000), QStringLiteral("Documento"));
  // Return on an empty field: the step's own check, as Avançar gives it.
  tela->teclar(XK_Return);
  EXPECT_TRUE(tela->esperarNome(QStringLiteral("Documento é obrigatório."), 5000).has_value());
  tela->escrever(QStringLiteral("12345678000195"));
  tela->teclar(XK_KP_Enter);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Token"), 5000), QStringLiteral("Token"));
  tela->escrever(QStringLiteral("tok-123"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Nome do usuário"), 5000), QStringLiteral("Nome do usuário"));
  tela->escrever(QStringLiteral("ana"));
  tela->teclar(XK_Return);
  // The review: its main button focused, not the sidebar; its fields reached by Shift+Tab.
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Avançar"), 5000), QStringLiteral("Avançar"));
  EXPECT_EQ(tabAte(QStringLiteral("Nome do usuário"), true, 3), QStringLiteral("Nome do usuário"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Ir para o acesso"), 30000), QStringLiteral("Ir para o acesso"));
  tela->teclar(XK_Return);
  const QString acesso = QStringLiteral("ana - Norvale Local");
  ASSERT_EQ(tela->esperarFoco(acesso, 15000), acesso);

  // The access deleted through its dialog: Cancelar gives the focus back to "Excluir acesso".
  ASSERT_EQ(tabAte(QStringLiteral("Excluir acesso")), QStringLiteral("Excluir acesso"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Acesso"), 5000), QStringLiteral("Acesso"));
  EXPECT_EQ(tabAte(QStringLiteral("Cancelar")), QStringLiteral("Cancelar"));
  tela->teclar(XK_space);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Excluir acesso"), 5000), QStringLiteral("Excluir acesso"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Acesso"), 5000), QStringLiteral("Acesso"));
  tela->escrever(QStringLiteral("ana"));
  tela->teclar(XK_Return);
  // Deleted: its message's OK focused and pressed by Return; the last access gone, the app goes
  // back to the wizard.
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("OK"), 20000), QStringLiteral("OK"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Iniciar"), 20000), QStringLiteral("Iniciar"));
  EXPECT_FALSE(tela->esperarNome(acesso, 500).has_value());

  // A PIN set from the sidebar's "PIN".
  ASSERT_EQ(tabAte(QStringLiteral("PIN")), QStringLiteral("PIN"));
  tela->teclar(XK_space);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Habilitar um PIN"), 5000), QStringLiteral("Habilitar um PIN"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("PIN"), 5000), QStringLiteral("PIN"));
  tela->escrever(QStringLiteral("123456"));
  tela->teclar(XK_Tab);
  EXPECT_EQ(tela->esperarFoco(QStringLiteral("Mostrar PIN"), 3000), QStringLiteral("Mostrar PIN"));
  tela->teclar(XK_Tab);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("Confirmar PIN"), 3000), QStringLiteral("Confirmar PIN"));
  tela->escrever(QStringLiteral("123456"));
  tela->teclar(XK_Return);
  ASSERT_TRUE(tela->esperarNome(QStringLiteral("PIN habilitado com sucesso"), 10000).has_value());
  EXPECT_EQ(tela->esperarFoco(QStringLiteral("Confirmar"), 3000), QStringLiteral("Confirmar"));
  tela->teclar(XK_Escape);
  EXPECT_EQ(tela->esperarFoco(QStringLiteral("Atualizar seu PIN"), 5000), QStringLiteral("Atualizar seu PIN"));


  // The next start asks the PIN: a wrong one is refused, the right one opens the accesses.
  ASSERT_NO_FATAL_FAILURE(reiniciar());
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("PIN"), 60000), QStringLiteral("PIN"));
  tela->escrever(QStringLiteral("654321"));
  tela->teclar(XK_Return);
  EXPECT_TRUE(tela->esperarNome(QStringLiteral("PIN inválido"), 8000).has_value()) << "a wrong PIN gave no message";
  // The message's button is focused: Return closes it, and the field has the focus again.
  EXPECT_EQ(tela->esperarFoco(QStringLiteral("OK"), 3000), QStringLiteral("OK"));
  tela->teclar(XK_Return);
  ASSERT_EQ(tela->esperarFoco(QStringLiteral("PIN"), 5000), QStringLiteral("PIN"));
  for (int i = 0; i < 6; ++i) tela->teclar(XK_BackSpace);
  tela->escrever(QStringLiteral("123456"));
  tela->teclar(XK_Return);
  // No access is left: the wizard's welcome again.
  EXPECT_EQ(tela->esperarFoco(QStringLiteral("Iniciar"), 20000), QStringLiteral("Iniciar"));

}

}  // namespace
