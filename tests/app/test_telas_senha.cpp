// PIN screens and the advanced-access password dialog, on real widgets (offscreen), with an
// in-memory secure store and the fake web service. The whole run is one process with the
// session log on; its traces are checked for the PINs and the password at the end.
#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "infra/async.h"
#include "memory_secure_store.h"
#include "segredos_sessao.h"
#include "service_test.h"
#include "telas_helpers.h"
#include "views/senha/atualizar_senha_view.h"
#include "views/senha/desabilitar_senha_view.h"
#include "views/senha/habilitar_senha_view.h"
#include "views/senha/modal_senha_widget.h"
#include "views/senha/senha_dialogs.h"
#include "views/senha/senha_entrar_view.h"
#include "views/senha/senha_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/spinner.h"
#include "widget/layout/sidebar_widget.h"
#include "widget/layout/top_bar_widget.h"

using namespace teste_ui;

namespace {

const QString kPin = QStringLiteral("739514");
const QString kOutroPin = QStringLiteral("286047");
const QString kPinCurto = QStringLiteral("9316");
const std::string kSenha = "Xq7-avancada-Senha";

// Registered during static initialisation, so the environment is set up before any test and torn
// down after all of them; it gets the three PINs and the advanced password as std::string so the
// end-of-run check can look for each of them in the traces.
[[maybe_unused]] auto* const kAmbiente = ::testing::AddGlobalTestEnvironment(
    new segredos::Ambiente("telas_senha", {kPin.toStdString(), kOutroPin.toStdString(), kPinCurto.toStdString()}, kSenha));

// The store key the PIN screens read and write; tests put values under it directly to stand for a
// PIN that was already set.
const QString kChavePin = QString::fromUtf8(SecureStore::kPassword);

// Each test gets its own in-memory store, installed as the default secure store, and an app opened
// on the fake service; `nav` is the app's navigator and is valid only between SetUp and TearDown.
class TelasSenha : public fake::ServiceTest {
 public:
  // The service's password and the default store are set before `app.abrir()`, so anything the app
  // reads from the default store while opening reads this empty store.
  void SetUp() override {
    servico.setAdvancedPassword(kSenha);
    store = std::make_shared<MemorySecureStore>();
    SecureStore::definirPadrao(store);
    app.abrir();
    nav = app.nav;
  }
  // The app is closed before the default store is cleared, then the service's requests are passed
  // to the segredos record under the same name the environment was given.
  void TearDown() override {
    app.fechar();
    SecureStore::definirPadrao(nullptr);
    segredos::anotarRequisicoes("telas_senha", servico);
  }

  template <class T>
  T* abrir(const QString& rota) {
    nav->pushNamed(rota);
    T* v = naPagina<T>(nav);
    EXPECT_NE(v, nullptr) << rota.toStdString();
    drenar();
    return v;
  }

  // Reads the map directly and keeps "no key" (nullopt) apart from "key holding an empty string";
  // the test of the PIN page relies on that difference.
  std::optional<QString> pinGuardado() const {
    const auto it = store->valores.constFind(kChavePin);
    if (it == store->valores.constEnd()) return std::nullopt;
    return *it;
  }

  Raiz app;
  Navigator* nav = nullptr;
  std::shared_ptr<MemorySecureStore> store;
};

// All three lists hold one entry per field, in the order the `campos` callback returns the fields.
struct CasoCampos {
  const char* nome;
  QStringList digitado;           // one per field, in order
  QStringList esperado;           // the text each field holds afterwards
  // An empty string matches a field with no error, because the check compares against
  // `erro().value_or(QString())`.
  QStringList erros;              // "" for no error
};

// Types into each field, presses "Confirmar" and checks what the fields hold and show.
void verificarCasos(TelasSenha* t, const QString& rota, const std::vector<CasoCampos>& casos,
                    const std::function<QList<CampoTextoWidget*>(FormularioPin*)>& campos) {
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(rota.toStdString()) + " / " + c.nome);
    // Cleared per case, so the final `pinGuardado()` check can only see a value stored by this
    // case.
    t->store->valores.clear();
    auto* v = t->abrir<FormularioPin>(rota);
    ASSERT_NE(v, nullptr);
    const auto lista = campos(v);
    // Only `digitado` is checked against the field count; `esperado` and `erros` are indexed with
    // the same `i`.
    ASSERT_EQ(lista.size(), c.digitado.size());
    for (int i = 0; i < lista.size(); ++i) digitar(lista[i], c.digitado[i]);
    // The page count before the press; an equal count afterwards means no dialog or page was
    // pushed.
    const int antes = t->nav->count();
    clicar(v->botaoConfirmar());
    drenar();
    for (int i = 0; i < lista.size(); ++i) {
      EXPECT_EQ(lista[i]->controller()->text(), c.esperado[i]) << "campo " << i;
      EXPECT_EQ(lista[i]->erro().value_or(QString()), c.erros[i]) << "campo " << i;
      EXPECT_EQ(lista[i]->lineEdit()->echoMode(), QLineEdit::Password);
    }
    // A form that fails its checks stores nothing and opens nothing.
    EXPECT_EQ(t->nav->count(), antes);
    EXPECT_FALSE(t->pinGuardado().has_value());
  }
}

// The traces show the rules the fields keep. On "/senha/habilitar", "1a2b3c" ends as "123", so
// letters are dropped and three digits fail the six minimum. "1234567" ends as "123456" with no
// error, because the seventh digit is refused. "123456" against "123457" puts the mismatch error
// on the confirm field only.
TEST_F(TelasSenha, ValidacaoDosCamposDeCadaTela) {
  const QString obrigatorio = QStringLiteral("PIN é obrigatório.");
  const QString confirmarObrigatorio = QStringLiteral("Confirmar PIN é obrigatório.");
  const QString minimo = QStringLiteral("O PIN deve possuir no mínimo 6 caracteres");
  const QString diferentes = QStringLiteral("Os PINs não se coincidem");

  verificarCasos(this, QStringLiteral("/senha/habilitar"),
                 {
                     {"vazios", {"", ""}, {"", ""}, {obrigatorio, confirmarObrigatorio}},
                     {"cinco dígitos", {"12345", "12345"}, {"12345", "12345"}, {minimo, minimo}},
                     {"diferentes", {"123456", "123457"}, {"123456", "123457"}, {"", diferentes}},
                     {"letras filtradas", {"1a2b3c", "x1y2z3"}, {"123", "123"}, {minimo, minimo}},
                     {"sétimo dígito recusado", {"1234567", "12345"}, {"123456", "12345"}, {"", minimo}},
                 },
                 [](FormularioPin* f) {
                   auto* v = static_cast<HabilitarSenhaView*>(f);
                   return QList<CampoTextoWidget*>{v->campoPin(), v->campoConfirmar()};
                 });

  // On the change screen the current-PIN field has no length rule: "1" passes and "12345678" is
  // kept whole. The new and confirm fields still stop at six, so "1234567" becomes "123456" and
  // differs from "9".
  verificarCasos(this, QStringLiteral("/senha/atualizar"),
                 {
                     {"vazios", {"", "", ""}, {"", "", ""},
                      {QStringLiteral("PIN atual é obrigatório."), obrigatorio, confirmarObrigatorio}},
                     {"diferentes", {"1", "1234", "1235"}, {"1", "1234", "1235"}, {"", "", diferentes}},
                     {"letras filtradas", {"a1", "b", "c"}, {"1", "", ""}, {"", obrigatorio, confirmarObrigatorio}},
                     // "PIN atual" has no maximum; the others stop at six.
                     {"sétimo dígito", {"12345678", "1234567", "9"}, {"12345678", "123456", "9"}, {"", "", diferentes}},
                 },
                 [](FormularioPin* f) {
                   auto* v = static_cast<AtualizarSenhaView*>(f);
                   return QList<CampoTextoWidget*>{v->campoAtual(), v->campoPin(), v->campoConfirmar()};
                 });

  // A single field; "abc" filters down to an empty field and gets the required-field error.
  verificarCasos(this, QStringLiteral("/senha/desabilitar"),
                 {
                     {"vazio", {""}, {""}, {obrigatorio}},
                     {"letras filtradas", {"abc"}, {""}, {obrigatorio}},
                 },
                 [](FormularioPin* f) { return QList<CampoTextoWidget*>{static_cast<DesabilitarSenhaView*>(f)->campoPin()}; });
}

// Typing past the limit keeps the first six digits and drops the letter: "12345678x" becomes
// "123456", and "9876543" becomes "987654".
TEST_F(TelasSenha, SetimoDigitoRecusadoNaEntradaENaDesabilitacao) {
  auto* entrada = abrir<SenhaEntrarView>(QStringLiteral("/senha/entrar"));
  digitar(entrada->campoPin(), QStringLiteral("12345678x"));
  EXPECT_EQ(entrada->campoPin()->controller()->text(), QStringLiteral("123456"));
  auto* desabilitar = abrir<DesabilitarSenhaView>(QStringLiteral("/senha/desabilitar"));
  digitar(desabilitar->campoPin(), QStringLiteral("9876543"));
  EXPECT_EQ(desabilitar->campoPin()->controller()->text(), QStringLiteral("987654"));
}

// The eye button belongs to the PIN field only: a click shows that field's digits while the
// confirm field stays masked, and a second click masks them again.
TEST_F(TelasSenha, OlhoMostraEOcultaOsDigitos) {
  auto* v = abrir<HabilitarSenhaView>(QStringLiteral("/senha/habilitar"));
  auto* olho = v->campoPin()->findChild<QAbstractButton*>(QStringLiteral("olhoPin"));
  ASSERT_NE(olho, nullptr);
  // A Tab stop on every PIN screen, as every button the pointer can press.
  EXPECT_NE(olho->focusPolicy() & Qt::TabFocus, 0);
  EXPECT_FALSE(olho->icon().isNull());
  clicar(olho);
  EXPECT_EQ(v->campoPin()->lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(v->campoConfirmar()->lineEdit()->echoMode(), QLineEdit::Password);
  clicar(olho);
  EXPECT_EQ(v->campoPin()->lineEdit()->echoMode(), QLineEdit::Password);
  auto* entrada = abrir<SenhaEntrarView>(QStringLiteral("/senha/entrar"));
  // Checks only that the entry screen's eye can take focus at all, not that it takes Tab focus.
  EXPECT_NE(entrada->campoPin()->findChild<QAbstractButton*>(QStringLiteral("olhoPin"))->focusPolicy(), Qt::NoFocus);
}

// Four wrong PINs in a row each give the same dialog and never lock the screen out; the right PIN
// afterwards still reaches "/acessos".
TEST_F(TelasSenha, EntradaCertaAbreAcessosEErradaAvisaSemLimite) {
  store->valores.insert(kChavePin, kPin);
  nav->pushNamedAndRemoveAll(QStringLiteral("/senha/entrar"));
  auto* v = naPagina<SenhaEntrarView>(nav);
  ASSERT_NE(v, nullptr);
  for (int tentativa = 0; tentativa < 4; ++tentativa) {
    SCOPED_TRACE(tentativa);
    // Clears the field first so each try holds exactly six digits and not the previous try's
    // digits plus new ones.
    limparEDigitar(v->campoPin(), QStringLiteral("111111"));
    clicar(v->cartao()->botaoConfirmar());
    ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("PIN inválido")));
    fecharDialogoPadrao(nav);
  }
  limparEDigitar(v->campoPin(), kPin);
  clicar(v->cartao()->botaoConfirmar());
  ASSERT_TRUE(esperarAte([&] { return nav->nomes().last() == QStringLiteral("/acessos"); }));
  // The busy spinner was cleared without waiting for the read.
  EXPECT_FALSE(v->cartao()->ocupado());
}

// The entry screen has a window caption and no sidebar, and its card is bounded by the page size:
// in a 1000 x 550 page the card may be at most 600 wide and 275 high.
TEST_F(TelasSenha, EntradaSemCartaoMaiorQueMetadeDaJanela) {
  nav->pushNamedAndRemoveAll(QStringLiteral("/senha/entrar"));
  auto* v = naPagina<SenhaEntrarView>(nav);
  ASSERT_NE(v, nullptr);
  drenar();
  EXPECT_EQ(v->findChild<SidebarWidget*>(), nullptr);
  EXPECT_NE(v->findChild<CustomWindowCaption*>(), nullptr);
  EXPECT_LE(v->cartao()->width(), v->width() * 6 / 10);
  EXPECT_LE(v->cartao()->height(), v->height() / 2);
}

// A successful enable stores the PIN, sets the view-message flag to "true", and puts
// "/senha/atualizar" under the success dialog, second from the top.
TEST_F(TelasSenha, HabilitarGuardaAbreAtualizarComOAvisoEConfirmarLevaAoPin) {
  auto* v = abrir<HabilitarSenhaView>(QStringLiteral("/senha/habilitar"));
  digitar(v->campoPin(), kPin);
  digitar(v->campoConfirmar(), kPin);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("PIN habilitado com sucesso")));
  EXPECT_EQ(pinGuardado(), kPin);
  // Waited for rather than read once, since the flag may be written after the dialog already
  // shows.
  EXPECT_TRUE(esperarAte([&] { return store->valores.value(QString::fromUtf8(SecureStore::kViewMessagePassword)) == "true"; }));
  const QStringList nomes = nav->nomes();
  ASSERT_GE(nomes.size(), 2);
  EXPECT_EQ(nomes[nomes.size() - 2], QStringLiteral("/senha/atualizar"));
  EXPECT_TRUE(textosDoDialogo(nav).contains(QStringLiteral("PIN")));

  // "Confirmar" opens the PIN page over the dialog, which stays below it.
  const int antes = nav->count();
  // The dialog is found through its own type on the top page, so this fails with a null
  // dereference if the dialog is not of that type.
  clicar(dialogoNoTopo(nav)->findChild<SenhaAvisoDialog*>()->botaoConfirmar());
  drenar();
  EXPECT_EQ(nav->count(), antes + 1);
  EXPECT_EQ(nav->nomes().last(), QStringLiteral("/senha"));
  auto* pagina = naPagina<SenhaView>(nav);
  ASSERT_NE(pagina, nullptr);
  ASSERT_TRUE(esperarAte([&] { return !pagina->carregando(); }));
  EXPECT_TRUE(pagina->senhaDefinida());
  // The object name is compared exactly as the body widget sets it, including its doubled final
  // letter.
  EXPECT_EQ(pagina->corpoAtual()->objectName(), QStringLiteral("SenhaIndexHabilitadaWidgett"));
}

TEST_F(TelasSenha, PaginaDoPinSegueOPinGuardado) {
  // Three stored states: no key, an empty string, and a real PIN. The empty string must show the
  // same disabled body as no key at all.
  for (const auto& [guardado, corpo] : std::vector<std::pair<std::optional<QString>, QString>>{
           {std::nullopt, "SenhaIndexDesabilitadaWidget"}, {QString(), "SenhaIndexDesabilitadaWidget"}, {kPin, "SenhaIndexHabilitadaWidgett"}}) {
    SCOPED_TRACE(corpo.toStdString());
    store->valores.clear();
    if (guardado) store->valores.insert(kChavePin, *guardado);
    auto* v = abrir<SenhaView>(QStringLiteral("/senha"));
    ASSERT_TRUE(esperarAte([&] { return !v->carregando(); }));
    EXPECT_EQ(v->corpoAtual()->objectName(), corpo);
  }
  // The set-PIN body leads to the change and disable screens.
  auto* v = naPagina<SenhaView>(nav);
  const auto botoes = v->corpoAtual()->findChildren<BotaoPadraoWidget*>();
  ASSERT_EQ(botoes.size(), 2);
  clicar(botoes[1]);
  EXPECT_EQ(nav->nomes().last(), QStringLiteral("/senha/desabilitar"));
}

// With no PIN stored, any current value is accepted (a single "5"), and a four-digit new PIN is
// stored and accepted here.
TEST_F(TelasSenha, AtualizarSemPinGuardadoAceitaQualquerAtualEQuatroDigitos) {
  auto* v = abrir<AtualizarSenhaView>(QStringLiteral("/senha/atualizar"));
  digitar(v->campoAtual(), QStringLiteral("5"));
  digitar(v->campoPin(), kPinCurto);
  digitar(v->campoConfirmar(), kPinCurto);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("PIN atualizado com sucesso")));
  EXPECT_EQ(pinGuardado(), kPinCurto);
  clicar(dialogoNoTopo(nav)->findChild<SenhaAvisoDialog*>()->botaoConfirmar());
  EXPECT_EQ(nav->nomes().last(), QStringLiteral("/senha"));
}

// A wrong current PIN leaves the stored PIN unchanged. After the dialog closes, only the current
// field is corrected; the new and confirm fields still hold `kPinCurto` from before.
TEST_F(TelasSenha, AtualizarPedeOPinAtualGuardado) {
  store->valores.insert(kChavePin, kPin);
  auto* v = abrir<AtualizarSenhaView>(QStringLiteral("/senha/atualizar"));
  digitar(v->campoAtual(), kOutroPin);
  digitar(v->campoPin(), kPinCurto);
  digitar(v->campoConfirmar(), kPinCurto);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("O PIN atual está incorreto")));
  EXPECT_EQ(pinGuardado(), kPin);
  fecharDialogoPadrao(nav);
  limparEDigitar(v->campoAtual(), kPin);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("PIN atualizado com sucesso")));
  EXPECT_EQ(pinGuardado(), kPinCurto);
}

// Waiting for the first read makes sure the open-time read has already found nothing before a PIN
// is inserted. The rejection that follows can then only come from a second read made on confirm.
TEST_F(TelasSenha, AtualizarLeOPinAoConfirmarNaoSoAoAbrir) {
  // The screen opens with no PIN stored; one is stored while it is open.
  auto* v = abrir<AtualizarSenhaView>(QStringLiteral("/senha/atualizar"));
  ASSERT_TRUE(esperarAte([&] { return store->leituras >= 1; }));
  store->valores.insert(kChavePin, kPin);
  digitar(v->campoAtual(), QStringLiteral("000000"));
  digitar(v->campoPin(), kOutroPin);
  digitar(v->campoConfirmar(), kOutroPin);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("O PIN atual está incorreto")));
  EXPECT_EQ(pinGuardado(), kPin);
}

// A wrong PIN changes nothing; the right one removes the key entirely, so `pinGuardado()` is
// nullopt rather than an empty string, and the success dialog leads to the enable screen.
TEST_F(TelasSenha, DesabilitarErradoNadaMudaECertoRemoveELevaAHabilitar) {
  store->valores.insert(kChavePin, kPin);
  auto* v = abrir<DesabilitarSenhaView>(QStringLiteral("/senha/desabilitar"));
  digitar(v->campoPin(), kOutroPin);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("O PIN atual está incorreto")));
  EXPECT_EQ(pinGuardado(), kPin);
  fecharDialogoPadrao(nav);
  limparEDigitar(v->campoPin(), kPin);
  clicar(v->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("PIN desabilitado com sucesso")));
  EXPECT_FALSE(pinGuardado().has_value());
  clicar(dialogoNoTopo(nav)->findChild<SenhaAvisoDialog*>()->botaoConfirmar());
  EXPECT_EQ(nav->nomes().last(), QStringLiteral("/senha/habilitar"));
}

// With `falhar` set, the memory store fails its calls. Each of the three screens must show the
// store's error text and must not move on: no change screen under the enable dialog, no access
// list after entry, and nothing written.
TEST_F(TelasSenha, SemChaveiroAsTelasMostramOErroENadaGuardam) {
  store->falhar = true;
  const QString erro = QStringLiteral("armazenamento seguro indisponível (teste)");
  auto* h = abrir<HabilitarSenhaView>(QStringLiteral("/senha/habilitar"));
  digitar(h->campoPin(), kPin);
  digitar(h->campoConfirmar(), kPin);
  clicar(h->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, erro));
  // `value()` gives an empty string when there is no entry that deep, so a short stack also
  // passes.
  EXPECT_NE(nav->nomes().value(nav->count() - 2), QStringLiteral("/senha/atualizar"));
  fecharDialogoPadrao(nav);

  auto* e = abrir<SenhaEntrarView>(QStringLiteral("/senha/entrar"));
  digitar(e->campoPin(), kPin);
  clicar(e->cartao()->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, erro));
  EXPECT_NE(nav->nomes().last(), QStringLiteral("/acessos"));
  fecharDialogoPadrao(nav);

  auto* a = abrir<AtualizarSenhaView>(QStringLiteral("/senha/atualizar"));
  digitar(a->campoAtual(), kPin);
  digitar(a->campoPin(), kPin);
  digitar(a->campoConfirmar(), kPin);
  clicar(a->botaoConfirmar());
  ASSERT_TRUE(esperarDialogo(nav, erro));
  // The busy state must be cleared on the failure path, not only on success.
  EXPECT_FALSE(a->ocupado());
  EXPECT_TRUE(store->valores.isEmpty());
}

// The password dialog on the navigator, its result followed.
struct Modal {
  // Shared so the coroutine keeps its own copies; the flags stay valid even after a Modal copy is
  // destroyed, whichever of the two ends first.
  std::shared_ptr<bool> resultado = std::make_shared<bool>(false);
  std::shared_ptr<bool> terminou = std::make_shared<bool>(false);
  ModalSenhaWidget* widget = nullptr;
};

// Writes the dialog's answer and only then marks it finished, so a test that sees `terminou` also
// sees the final `resultado`.
QCoro::Task<void> acompanharModal(QWidget* ctx, std::shared_ptr<bool> r, std::shared_ptr<bool> fim) {
  *r = co_await ModalSenhaWidget::mostrar(ctx, QStringLiteral("Deseja ativar recursos avançados?"),
                                          QStringLiteral("Digite a senha para ativar registros de logs avançados."),
                                          QStringLiteral("Ativar"));
  *fim = true;
}

Modal abrirModal(Navigator* nav) {
  Modal m;
  // `naPagina` is called with no wait in between, so this relies on `mostrar` putting the dialog
  // on the navigator before the coroutine first suspends.
  Async::iniciar(acompanharModal(nav, m.resultado, m.terminou));
  m.widget = naPagina<ModalSenhaWidget>(nav);
  return m;
}

TEST_F(TelasSenha, ModalSoFechaComTrueQuandoOServicoAceita) {
  struct Caso {
    const char* nome;
    // A scripted answer replaces the service's default handling for this endpoint; leaving it
    // empty lets the default compare the password.
    std::optional<std::string> resposta;  // none: the default answer (checks the password)
    int status;
    QString senha;
  };
  // Each refusal must end the same way: "Senha incorreta." in the dialog, exactly one request
  // sent, and the dialog still open. The cases are a wrong password, a body with no success field,
  // a success given as a string instead of a boolean, and a 503 with an HTML body.
  const std::vector<Caso> recusas = {
      {"senha errada", std::nullopt, 200, QStringLiteral("errada")},
      {"resposta sem sucesso", std::string("{}"), 200, QString::fromStdString(kSenha)},
      {"sucesso que não é booleano", std::string(R"({"sucesso":"true"})"), 200, QString::fromStdString(kSenha)},
      {"serviço fora do ar", std::string("<html>erro</html>"), 503, QString::fromStdString(kSenha)},
  };
  for (const auto& c : recusas) {
    SCOPED_TRACE(c.nome);
    servico.clearScripts();
    if (c.resposta) responder("POST", "Servidor/ValidaAcessoAvancado", *c.resposta, c.status);
    Modal m = abrirModal(nav);
    ASSERT_NE(m.widget, nullptr);
    // Counted before typing so the +1 check isolates the request made by this press.
    const auto enviados = servico.requestsTo("Servidor/ValidaAcessoAvancado").size();
    digitar(m.widget->campoSenha(), c.senha);
    clicar(m.widget->botaoConfirmar());
    ASSERT_TRUE(esperarAte([&] { return m.widget->erro() == QStringLiteral("Senha incorreta."); }, 8000));
    EXPECT_TRUE(m.widget->rotuloErro()->isVisible());
    EXPECT_EQ(servico.requestsTo("Servidor/ValidaAcessoAvancado").size(), enviados + 1);
    EXPECT_FALSE(*m.terminou);
    // Cancel is the only way these cases end, and it must resolve the dialog with false.
    clicar(m.widget->botaoCancelar());
    ASSERT_TRUE(esperarAte([&] { return *m.terminou; }));
    EXPECT_FALSE(*m.resultado);
  }

  // With no scripts left, the default answer checks the password, so the right one ends the dialog
  // with true and removes it from the navigator.
  servico.clearScripts();
  Modal m = abrirModal(nav);
  digitar(m.widget->campoSenha(), QString::fromStdString(kSenha));
  clicar(m.widget->botaoConfirmar());
  ASSERT_TRUE(esperarAte([&] { return *m.terminou; }, 8000));
  EXPECT_TRUE(*m.resultado);
  EXPECT_EQ(naPagina<ModalSenhaWidget>(nav), nullptr);
}

TEST_F(TelasSenha, ModalCampoVazioEnterEOlho) {
  Modal m = abrirModal(nav);
  ASSERT_NE(m.widget, nullptr);
  EXPECT_EQ(m.widget->width(), 420);
  // The dialog puts focus on the password field on its own; the key presses below depend on that.
  ASSERT_TRUE(esperarAte([&] { return m.widget->campoSenha()->lineEdit()->hasFocus(); }));
  // Empty: the field's own error, nothing sent.
  QTest::keyClick(m.widget->campoSenha()->lineEdit(), Qt::Key_Return);
  drenar();
  EXPECT_EQ(m.widget->campoSenha()->erro(), QStringLiteral("Informe a senha."));
  EXPECT_TRUE(servico.requestsTo("Servidor/ValidaAcessoAvancado").empty());

  EXPECT_EQ(m.widget->botaoOlho()->toolTip(), QStringLiteral("Mostrar senha"));
  EXPECT_EQ(m.widget->campoSenha()->lineEdit()->echoMode(), QLineEdit::Password);
  clicar(m.widget->botaoOlho());
  EXPECT_EQ(m.widget->botaoOlho()->toolTip(), QStringLiteral("Ocultar senha"));
  EXPECT_EQ(m.widget->campoSenha()->lineEdit()->echoMode(), QLineEdit::Normal);
  // The second click masks the password again before the real password is typed.
  clicar(m.widget->botaoOlho());

  // Enter runs the same check as the button.
  digitar(m.widget->campoSenha(), QString::fromStdString(kSenha));
  // Enter, not Return, here, so both keys are shown to submit.
  QTest::keyClick(m.widget->campoSenha()->lineEdit(), Qt::Key_Enter);
  ASSERT_TRUE(esperarAte([&] { return *m.terminou; }, 8000));
  EXPECT_TRUE(*m.resultado);
  // The request body is the password as a JSON string: the password wrapped in double quotes.
  EXPECT_EQ(servico.requestsTo("Servidor/ValidaAcessoAvancado").at(0).body, "\"" + kSenha + "\"");
}

}  // namespace
