// The step engine over a synthetic list of five steps (first, two input steps, review, and a
// final or an error step), driven through its buttons and fields (offscreen).
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <coroutine>

#include <gtest/gtest.h>

#include "portao.h"
#include "routes/navigator.h"
#include "ui_helpers.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/form.h"
#include "widget/form/spinner.h"
#include "widget/step_by_step/step_by_step_wizard_widget.h"

using namespace teste_ui;

namespace {

// Fails only on empty text, so any single character, even "1", passes.
std::optional<QString> obrigatorio(const QString& t) {
  if (t.isEmpty()) return QStringLiteral("Campo é obrigatório.");
  return std::nullopt;
}

// Fields are shared objects: the review step lists the same three as the input steps, so what is
// typed in a step is what the review shows and validates.
std::shared_ptr<Field> campo(const char* rotulo) {
  auto f = std::make_shared<Field>();
  f->label = QString::fromUtf8(rotulo);
  f->validator = &obrigatorio;
  return f;
}

// A step without backLabel gets no back button. Its single paragraph is plain "Texto de " followed
// by the title in bold, which the tests find as "<b>title</b>".
StepByStepWizardModel etapa(const char* titulo, const char* proximo, std::optional<QString> voltar = std::nullopt) {
  StepByStepWizardModel s;
  s.title = QString::fromUtf8(titulo);
  s.nextLabel = QString::fromUtf8(proximo);
  s.backLabel = std::move(voltar);
  s.messages = {{{{QStringLiteral("Texto de "), false}, {QString::fromUtf8(titulo), true}}, std::nullopt}};
  return s;
}

// The three fields live for the whole test, so a test that calls abrir() more than once reuses
// them.
class Wizard : public ::testing::Test {
 protected:
  // Step 1: Documento (masked); step 2: Token (trimmed) and Nome (counted); step 3: review;
  // step 4: final (or error, for `ultima`).
  std::shared_ptr<Field> documento = campo("Documento");
  std::shared_ptr<Field> token = campo("Token");
  std::shared_ptr<Field> nome = campo("Nome");

  // Returns five steps, indexed 0 start, 1 Documento, 2 Token and Nome, 3 review and 4 `ultima`;
  // the field options are set again on every call.
  QList<StepByStepWizardModel> passos(StepByStepWizardModel ultima) {
    // With formatDocument on, 11 digits show as "123.456.789-09" and 14 as "12.345.678/9091-23";
    // other counts stay unmasked, as the typing test shows.
    documento->formatDocument = true;
    documento->inputFormatters = QList<FiltroEntrada>{FiltrosEntrada::letrasEDigitos()};
    // The limit counts the 14 digits, not the 18 characters of the masked text.
    documento->maxLength = 14;
    documento->tooltip = QStringLiteral("dica do documento");
    token->trim = true;
    nome->maxLength = 100;
    nome->showCounter = true;
    auto s1 = etapa("Um", "Avançar", QStringLiteral("Voltar"));
    s1.fields = QList<std::shared_ptr<Field>>{documento};
    auto s2 = etapa("Dois", "Avançar", QStringLiteral("Voltar"));
    s2.fields = QList<std::shared_ptr<Field>>{token, nome};
    auto revisao = etapa("Revisão", "Avançar", QStringLiteral("Voltar"));
    revisao.isReview = true;
    revisao.fields = QList<std::shared_ptr<Field>>{documento, token, nome};
    return {etapa("Início", "Iniciar"), s1, s2, revisao, ultima};
  }
  static StepByStepWizardModel final() {
    auto s = etapa("Fim", "Ir para o acesso");
    s.isFinal = true;
    return s;
  }
  static StepByStepWizardModel erro() {
    auto s = etapa("Erro", "Voltar ao início");
    s.isError = true;
    return s;
  }

  // The wizard as a page of the app's navigator.
  StepByStepWizardWidget* abrir(QList<StepByStepWizardModel> steps, StepByStepWizardWidget::Registro registro = {}) {
    raiz.abrir();
    // Plain pages: only the route names matter here.
    raiz.nav->definirFabrica([](const RouteSettings&) { return new QWidget; });
    // Field text survives from an earlier abrir() in the same test, so it is cleared before each
    // new wizard.
    for (const auto& f : {documento, token, nome}) f->controller->clear();
    auto* w = new StepByStepWizardWidget(std::move(steps), std::move(registro));
    raiz.nav->push(w, QStringLiteral("/teste"));
    // The focus checks need an active window; drenar() then lets the push and the first step
    // settle.
    raiz.raiz->activateWindow();
    drenar();
    return w;
  }
  void TearDown() override { raiz.fechar(); }

  static void clicarPrincipal(StepByStepWizardWidget* w) {
    QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
    drenar();
  }
  static void clicarVoltar(StepByStepWizardWidget* w) {
    // On a step without a back button this ASSERT ends the helper and the test records the
    // failure.
    ASSERT_NE(w->botaoVoltar(), nullptr);
    QTest::mouseClick(w->botaoVoltar(), Qt::LeftButton);
    drenar();
  }
  static QWidget* foco(StepByStepWizardWidget* w) { return w->window()->focusWidget(); }

  // Fills the three fields through the keyboard and reaches the review.
  void ateRevisao(StepByStepWizardWidget* w) {
    clicarPrincipal(w);
    QTest::keyClicks(w->campos()[0]->lineEdit(), QStringLiteral("12345678000195"));
    clicarPrincipal(w);
    QTest::keyClicks(w->campos()[0]->lineEdit(), QStringLiteral("tok"));
    QTest::keyClicks(w->campos()[1]->lineEdit(), QStringLiteral("Ana"));
    clicarPrincipal(w);
    ASSERT_EQ(w->currentStep(), 3);
  }

  Raiz raiz;
};

TEST_F(Wizard, ButtonsByKindAndAnInvalidFieldBlocksAdvancing) {
  auto* w = abrir(passos(final()));
  EXPECT_EQ(w->titulo()->text(), "Início");
  EXPECT_EQ(w->botaoVoltar(), nullptr);  // the first step has no back button
  ASSERT_EQ(w->paragrafos().size(), 1);
  EXPECT_TRUE(w->paragrafos()[0]->text().contains("<b>Início</b>"));
  clicarPrincipal(w);
  ASSERT_EQ(w->currentStep(), 1);
  EXPECT_EQ(foco(w), w->campos()[0]->lineEdit());  // advancing focuses the first field

  // The empty Documento fails its validator: the step stays and the error label shows the
  // validator's message.
  clicarPrincipal(w);
  EXPECT_EQ(w->currentStep(), 1);
  EXPECT_TRUE(w->campos()[0]->rotuloErro()->isVisibleTo(w));
  EXPECT_EQ(w->campos()[0]->rotuloErro()->text(), "Campo é obrigatório.");

  QTest::keyClicks(w->campos()[0]->lineEdit(), QStringLiteral("1"));
  clicarPrincipal(w);
  EXPECT_EQ(w->currentStep(), 2);
}

TEST_F(Wizard, DocumentMaskAndTrimWhileTyping) {
  auto* w = abrir(passos(final()));
  clicarPrincipal(w);
  QLineEdit* doc = w->campos()[0]->lineEdit();
  // Ten digits stay unmasked; the eleventh brings the 11-digit mask.
  QTest::keyClicks(doc, QStringLiteral("1234567890"));
  EXPECT_EQ(doc->text(), "1234567890");
  QTest::keyClicks(doc, QStringLiteral("9"));
  EXPECT_EQ(doc->text(), "123.456.789-09");
  EXPECT_EQ(doc->cursorPosition(), doc->text().size());
  // Two more digits make 13, which has no mask, so the text falls back to plain digits.
  QTest::keyClicks(doc, QStringLiteral("12"));
  EXPECT_EQ(doc->text(), "1234567890912");
  QTest::keyClicks(doc, QStringLiteral("3"));
  EXPECT_EQ(doc->text(), "12.345.678/9091-23");
  EXPECT_EQ(doc->cursorPosition(), doc->text().size());
  EXPECT_EQ(documento->controller->text(), "12.345.678/9091-23");
  // A 15th digit is refused.
  QTest::keyClicks(doc, QStringLiteral("4"));  // full: 14 characters
  EXPECT_EQ(doc->text(), "12.345.678/9091-23");
  EXPECT_TRUE(w->campos()[0]->contador()->isHidden());  // no counter without showCounter
  EXPECT_EQ(w->campos()[0]->fundo()->toolTip(), "dica do documento");

  clicarPrincipal(w);
  QLineEdit* tok = w->campos()[0]->lineEdit();
  // Every change is trimmed: typed blanks never stay at either end, a paste keeps inner ones.
  QTest::keyClicks(tok, QStringLiteral(" t k "));
  // Each keystroke is trimmed: after "t" the typed space is trailing and dropped, so "k" follows
  // directly and the final space goes too, giving "tk".
  EXPECT_EQ(tok->text(), "tk");
  tok->selectAll();
  QTest::keyClick(tok, Qt::Key_Delete);
  QApplication::clipboard()->setText(QStringLiteral("  a b  "));
  // The pasted "  a b  " is trimmed once as a whole, so its inner space stays.
  QTest::keyClick(tok, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(tok->text(), "a b");
  EXPECT_EQ(token->controller->text(), "a b");
  QTest::keyClicks(w->campos()[1]->lineEdit(), QStringLiteral(" Ana "));
  EXPECT_EQ(nome->controller->text(), " Ana ");  // no trim: kept as typed
  // The counter counts the spaces Nome keeps: " Ana " is 5 of 100.
  EXPECT_EQ(w->campos()[1]->contador()->text(), "5/100");
}

TEST_F(Wizard, BackDropsTheTextOfTheStepLeftAndKeepsTheOneReturnedTo) {
  auto* w = abrir(passos(final()));
  clicarPrincipal(w);
  QTest::keyClicks(w->campos()[0]->lineEdit(), QStringLiteral("12345678909"));
  clicarPrincipal(w);
  ASSERT_EQ(w->currentStep(), 2);
  // "abc" and then Backspace leave "ab" in Token, which going back must discard.
  QTest::keyClicks(w->campos()[0]->lineEdit(), QStringLiteral("abc"));
  QTest::keyClick(w->campos()[0]->lineEdit(), Qt::Key_Backspace);
  clicarPrincipal(w);  // Nome is empty: errors show
  ASSERT_EQ(w->currentStep(), 2);
  ASSERT_TRUE(w->campos()[1]->erro().has_value());

  clicarVoltar(w);
  ASSERT_EQ(w->currentStep(), 1);
  EXPECT_EQ(w->campos()[0]->lineEdit()->text(), "123.456.789-09");
  EXPECT_EQ(foco(w), w->campos()[0]->lineEdit());
  EXPECT_EQ(token->controller->text(), "");  // dropped, not only hidden

  clicarPrincipal(w);
  ASSERT_EQ(w->currentStep(), 2);
  // Returning forward finds Token empty and the earlier errors gone.
  EXPECT_EQ(w->campos()[0]->lineEdit()->text(), "");
  EXPECT_FALSE(w->campos()[0]->erro().has_value());
  EXPECT_FALSE(w->campos()[1]->rotuloErro()->isVisibleTo(w));

  // Text of a step shown again is its snapshot: what was typed before leaving it forward stays.
  QTest::keyClicks(w->campos()[0]->lineEdit(), QStringLiteral("t"));
  QTest::keyClicks(w->campos()[1]->lineEdit(), QStringLiteral("n"));
  clicarPrincipal(w);
  ASSERT_EQ(w->currentStep(), 3);
  clicarVoltar(w);
  ASSERT_EQ(w->currentStep(), 2);
  EXPECT_EQ(w->campos()[0]->lineEdit()->text(), "t");
  EXPECT_EQ(foco(w), w->campos()[1]->lineEdit());  // back from the review: the LAST field
}

TEST_F(Wizard, ReviewShowsTheSameFieldsReadOnlyAndStillValidatesThem) {
  int chamadas = 0;
  // The registration gets the review's fields and answers with a step choice; 0 leads to step 4,
  // the final step here.
  auto* w = abrir(passos(final()), [&](QWidget*, QList<std::shared_ptr<Field>> campos) -> QCoro::Task<std::optional<int>> {
    ++chamadas;
    EXPECT_EQ(campos.size(), 3);
    co_return 0;
  });
  ateRevisao(w);
  ASSERT_EQ(w->campos().size(), 3);
  for (CampoTextoWidget* c : w->campos()) {
    // Read-only, not disabled: a screen reader reaches them.
    EXPECT_TRUE(c->lineEdit()->isEnabled());
    EXPECT_TRUE(c->lineEdit()->isReadOnly());
    // Review fields show no counter or tooltip, even Nome, which has a counter on its own step.
    EXPECT_TRUE(c->contador()->isHidden());
    EXPECT_TRUE(c->fundo()->toolTip().isEmpty());
  }
  EXPECT_EQ(w->campos()[0]->lineEdit()->text(), "12.345.678/0001-95");

  // A value that turned invalid is caught on the review even though its field is read-only.
  nome->controller->clear();
  clicarPrincipal(w);
  EXPECT_EQ(w->currentStep(), 3);
  // Validation failed before registering, so the callback never ran.
  EXPECT_EQ(chamadas, 0);
  EXPECT_EQ(w->campos()[2]->rotuloErro()->text(), "Campo é obrigatório.");

  nome->controller->setText(QStringLiteral("Ana"));
  clicarPrincipal(w);
  // Registration runs as a coroutine, so the step changes only once it finishes.
  ASSERT_TRUE(esperarAte([&] { return !w->busy() && w->currentStep() == 4; }));
  EXPECT_EQ(chamadas, 1);
}

TEST_F(Wizard, WhileBusyNeitherButtonActsAndTheSpinnerShows) {
  // The gate keeps the registration suspended until portao.abrir(), which holds the wizard busy.
  Portao portao;
  int chamadas = 0;
  auto* w = abrir(passos(final()), [&](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
    ++chamadas;
    co_await portao.espera();
    co_return 0;
  });
  ateRevisao(w);
  clicarPrincipal(w);
  ASSERT_TRUE(w->busy());
  // While busy, the main button holds a Spinner as its child.
  EXPECT_NE(qobject_cast<Spinner*>(w->botaoPrincipal()->child()), nullptr);
  // Both clicks are ignored: the step and the call count stay.
  clicarPrincipal(w);
  clicarVoltar(w);
  EXPECT_EQ(w->currentStep(), 3);
  EXPECT_EQ(chamadas, 1);

  // Opening the gate lets the coroutine finish on the next drain, which moves to step 4 and
  // removes the spinner.
  portao.abrir();
  drenar();
  EXPECT_FALSE(w->busy());
  EXPECT_EQ(w->currentStep(), 4);
  EXPECT_EQ(qobject_cast<Spinner*>(w->botaoPrincipal()->child()), nullptr);
}

TEST_F(Wizard, FinalStepPushesTheAccessesAndAnErrorStepReturnsToTheStartWithTheTexts) {
  {
    auto* w = abrir(passos(final()), [](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
      co_return 0;
    });
    ateRevisao(w);
    clicarPrincipal(w);
    ASSERT_TRUE(esperarAte([&] { return w->currentStep() == 4; }));
    EXPECT_EQ(w->botaoVoltar(), nullptr);
    clicarPrincipal(w);
    // The final step's button pushes "/acessos" above "/teste"; the empty name is the navigator's
    // root route.
    EXPECT_EQ(raiz.nav->nomes(), (QStringList{"", "/teste", "/acessos"}));
    // Closing the root clears the navigator before the second wizard opens.
    raiz.fechar();
  }
  // A registration answering nullopt leads to the error step, index 4 here.
  auto* w = abrir(passos(erro()), [](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
    co_return std::nullopt;
  });
  ateRevisao(w);
  clicarPrincipal(w);
  ASSERT_TRUE(esperarAte([&] { return w->currentStep() == 4; }));
  EXPECT_FALSE(w->busy());
  clicarPrincipal(w);
  // The error step's button returns to step 0 while the shared fields keep every value typed.
  EXPECT_EQ(w->currentStep(), 0);
  EXPECT_EQ(documento->controller->text(), "12.345.678/0001-95");
  EXPECT_EQ(token->controller->text(), "tok");
  EXPECT_EQ(nome->controller->text(), "Ana");
}

// The list grows to seven steps: 0 to 4 as usual, a generic error step at 5 and an error step with
// errorCode 101 at 6. Success goes to the final step 4, code 101 to its own step 6, and an unknown
// code, no result or an exception to the first error step 5.
TEST_F(Wizard, RegistrationResultPicksTheStep) {
  struct Caso {
    const char* nome;
    std::function<std::optional<int>()> resultado;
    int etapa;
  };
  auto e101 = erro();
  e101.title = QStringLiteral("Erro 101");
  e101.errorCode = 101;
  const std::vector<Caso> casos = {
      {"sucesso", [] { return 0; }, 4},
      {"código com etapa", [] { return 101; }, 6},
      {"código sem etapa", [] { return 7; }, 5},
      {"falha", [] { return std::nullopt; }, 5},
      {"exceção", []() -> std::optional<int> { throw std::runtime_error("x"); }, 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto lista = passos(final());
    lista << erro() << e101;
    // The case is captured by reference and its result computed inside the coroutine, so a thrown
    // exception comes from the registration itself.
    auto* w = abrir(lista, [&](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
      co_return c.resultado();
    });
    // Values are set directly and mostrarEtapa(3) jumps to the review without any typing.
    documento->controller->setText(QStringLiteral("1"));
    token->controller->setText(QStringLiteral("t"));
    nome->controller->setText(QStringLiteral("n"));
    w->mostrarEtapa(3);
    clicarPrincipal(w);
    // Waiting for busy to clear covers the exception case as well as the normal results.
    ASSERT_TRUE(esperarAte([&] { return !w->busy(); }));
    EXPECT_EQ(w->currentStep(), c.etapa);
    // Each case closes the root so the next one starts with a fresh navigator.
    raiz.fechar();
  }
}

TEST_F(Wizard, AnOrdinaryLastStepDoesNothing) {
  auto lista = passos(final());
  // Removing the last two steps drops the final step and the review, leaving "Dois" last.
  lista.removeLast();
  lista.removeLast();  // the last step is now the ordinary step "Dois"
  auto* w = abrir(lista);
  w->mostrarEtapa(2);
  token->controller->setText(QStringLiteral("t"));
  nome->controller->setText(QStringLiteral("n"));
  // With valid fields but no next step and no review, the main button leaves the step unchanged.
  clicarPrincipal(w);
  EXPECT_EQ(w->currentStep(), 2);
}

TEST_F(Wizard, AClosedWizardIgnoresTheEndOfItsRegistration) {
  Portao portao;
  // The gate keeps the registration pending while the wizard is taken away.
  auto* w = abrir(passos(final()), [&](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
    co_await portao.espera();
    co_return 0;
  });
  ateRevisao(w);
  clicarPrincipal(w);
  ASSERT_TRUE(w->busy());
  // The QPointer turns null once the wizard is deleted, which shows the pop destroyed it.
  QPointer<StepByStepWizardWidget> vivo(w);
  raiz.nav->pop();
  drenar();
  ASSERT_TRUE(vivo.isNull());
  // Resuming the registration after the wizard is gone must push nothing: only the root route
  // remains.
  portao.abrir();
  drenar();
  EXPECT_EQ(raiz.nav->nomes(), QStringList{""});
}

}  // namespace
