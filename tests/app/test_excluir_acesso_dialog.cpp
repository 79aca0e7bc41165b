// Delete-access dialog against the fake web service: the keyword-need answer, the user-name and
// keyword checks, the removed-accesses list and the confirmation, with the list in memory.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory_secure_store.h"
#include "portao.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "service_test.h"
#include "ui_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/excluir_acesso_dialog.h"
#include "views/cloud_norvale.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/step_by_step/step_by_step_wizard_widget.h"

using namespace teste_ui;

namespace {

// The store key that the dialog writes removed ids to; `removidos()` reads the same key from the
// in-memory store.
const QString kBlackList = QString::fromUtf8(SecureStore::kBlackList);
constexpr const char* kNecessidade = "Servidor/VerificaNecessidadePalavraChave";
constexpr const char* kVerificar = "Servidor/VerificarPalavraChave";

class DialogoExcluir : public fake::ServiceTest {
 protected:
  void SetUp() override {
    // Every store write in the test lands in `store->valores`. TearDown sets the default back to
    // null, so no test sees another's store.
    SecureStore::definirPadrao(store);
    // Two accesses, so the first, "10"/"ana", is selected; some tests pick the second, "Bruno
    // Silva", instead.
    abrir({acessoDe("10", "ana"), acessoDe("20", "Bruno Silva")});
  }
  // A fresh root on "/acessos" over a state that loads `acessos`, the first one selected.
  void abrir(QList<Acesso> acessos) {
    // The previous root goes and its queued events run before `dados` is replaced for the new one.
    raiz.reset();
    drenar();
    dados->acessos = std::move(acessos);
    dados->validade = QDateTime::currentDateTime();
    WidgetUpdateRoute::Servicos s;
    // The removed list comes from the store the dialog writes to; each reload waits at `recarga`.
    s.getConexaoCloud = [d = dados, r = recarga]() -> QCoro::Task<ConexaoCloudUpdate> {
      co_await r->espera();
      co_return ConexaoCloudUpdate(*d);
    };
    auto* estado = new WidgetUpdateRoute(s);
    // The list must be loaded before `first()`, so `abrir` needs at least one access.
    aguardar(estado->getAcess());
    estado->selectAcess(estado->acessos().first());
    raiz = raizEm(estado, QStringLiteral("/acessos"));
    nav = raiz->navigator();
  }
  void TearDown() override {
    // The gate is opened first, so a reload a test left waiting at it can finish before the root
    // is destroyed.
    recarga->abrir();
    raiz.reset();
    drenar();
    SecureStore::definirPadrao(nullptr);
  }

  // `sucesso` true means the service asks for a keyword, as the keyword tests show. `atraso`
  // delays the answer, either past the HTTP timeout a test sets or long enough to act before it
  // arrives.
  void necessidade(bool sucesso, std::chrono::milliseconds atraso = {}) {
    fake::ScriptedAnswer a;
    a.body = sucesso ? R"({"sucesso":true})" : R"({"sucesso":false})";
    a.delay = atraso;
    servico.script("POST", kNecessidade, a);
  }
  // Opens the dialog with the screen's delete button for the selected access.
  ExcluirAcessoDialog* abrirDialogo(bool esperarResposta = true) {
    // Returns null when there is no accesses screen or no delete button. It also returns null
    // when, with `esperarResposta`, the need answer has not arrived within 5000 ms; without it,
    // the dialog comes back still loading.
    AcessosView* tela = nav->topo()->findChild<AcessosView*>();
    if (tela == nullptr || tela->dropdown()->botaoExcluir() == nullptr) return nullptr;
    QTest::mouseClick(tela->dropdown()->botaoExcluir(), Qt::LeftButton);
    ExcluirAcessoDialog* d = dialogo();
    if (d != nullptr && esperarResposta) {
      if (!esperarAte([&] { return !d->carregando(); }, 5000)) return nullptr;
    }
    return d;
  }
  ExcluirAcessoDialog* dialogo() const {
    return nav->topo() != nullptr ? nav->topo()->findChild<ExcluirAcessoDialog*>() : nullptr;
  }
  // The title of the standard message dialog on top, empty when the top is something else.
  QString mensagemNoTopo() const {
    if (nav->topo() == nullptr || nav->topo()->findChild<QWidget*>(QStringLiteral("alertaPadrao")) == nullptr) return {};
    auto* t = nav->topo()->findChild<QLabel*>(QStringLiteral("tituloDialogo"));
    return t != nullptr ? t->text() : QString();
  }
  // As the user does: select what is there, erase it, type.
  void digitar(CampoTextoWidget* campo, const QString& texto) {
    // Select-all plus Backspace clears the old text, so the typed text replaces it rather than
    // being appended.
    campo->lineEdit()->selectAll();
    QTest::keyClick(campo->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(campo->lineEdit(), texto);
  }
  // `nullopt` means the dialog never wrote the key, which is not the same as an empty list.
  std::optional<QString> removidos() const {
    auto it = store->valores.constFind(kBlackList);
    return it == store->valores.constEnd() ? std::nullopt : std::optional<QString>(*it);
  }
  QStringList idsDoEstado() const {
    QStringList r;
    // An access with no id shows as an empty string, so it still takes one place in the list.
    for (const Acesso& a : raiz->estado()->acessos()) r << a.id.value_or(QString());
    return r;
  }

  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  std::shared_ptr<ConexaoCloudUpdate> dados = std::make_shared<ConexaoCloudUpdate>();
  // The gate starts open, so reloads only wait when a test closes it.
  std::shared_ptr<Portao> recarga = std::make_shared<Portao>(Portao{.aberto = true});
  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
};

TEST_F(DialogoExcluir, SemPalavraChaveRemoveEConfirma) {
  necessidade(false);
  ExcluirAcessoDialog* d = abrirDialogo();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->idAcesso(), "10");
  EXPECT_EQ(d->nomeUsuario(), "ana");
  EXPECT_EQ(d->campoPalavraChave(), nullptr);
  EXPECT_LE(d->width(), ExcluirAcessoDialog::kLarguraMaxima);
  // Exactly one need query, whose JSON body carries the selected id only.
  const auto pedidos = servico.requestsTo(kNecessidade);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(pedidos[0].body), nlohmann::json({{"IdAcesso", "10"}}));

  digitar(d->campoAcesso(), QStringLiteral("ana"));
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  drenar();
  // With no keyword needed, confirming removes the access without any check request.
  EXPECT_TRUE(servico.requestsTo(kVerificar).empty());
  EXPECT_EQ(dialogo(), nullptr);
  ASSERT_NE(nav->topo()->findChild<AcessoExcluidoDialog*>(), nullptr);
  QStringList textos;
  for (auto* l : nav->topo()->findChildren<QLabel*>()) textos << l->text();
  EXPECT_TRUE(textos.contains("Acesso removido"));
  EXPECT_TRUE(textos.contains("O acesso foi excluído com sucesso."));

  // The id is on the list, and the state reloads without it.
  ASSERT_TRUE(esperarAte([&] { return idsDoEstado() == QStringList{"20"}; }, 3000));
  // The list holds each removed id followed by '|', so removing "10" gives "10|".
  EXPECT_EQ(removidos(), "10|");

  // "OK" opens a new accesses screen over the confirmation; its drop-down lists what is left.
  auto* excluido = nav->topo()->findChild<AcessoExcluidoDialog*>();
  QTest::mouseClick(excluido->botaoOk(), Qt::LeftButton);
  drenar();
  EXPECT_EQ(nav->nomes().last(), "/acessos");
  // Three entries: the first accesses screen, the confirmation and the new accesses screen.
  EXPECT_EQ(nav->count(), 3);
  AcessosView* nova = nav->topo()->findChild<AcessosView*>();
  ASSERT_NE(nova, nullptr);
  nova->dropdown()->abrir();
  ASSERT_EQ(nova->dropdown()->filtrados().size(), 1);
  EXPECT_EQ(nova->dropdown()->filtrados().at(0).id, "20");
}

// The last access deleted, the accesses screen that "OK" opens hands over to the registration
// with its "Iniciar" focused, whether the state's reload without the access (started by the
// deletion, not awaited) ends before "OK" or after it, as on a slow keyring.
TEST_F(DialogoExcluir, UltimoAcessoExcluidoAbreOCadastroMesmoComARecargaDepoisDoOk) {
  struct Caso {
    const char* nome;
    bool recargaDepoisDoOk;
  };
  for (const Caso& c : {Caso{"recarga antes do OK", false}, Caso{"recarga depois do OK", true}}) {
    SCOPED_TRACE(c.nome);
    // The state is reset for each case: gate open, store emptied, and a fresh root holding only
    // "10".
    recarga->abrir();
    store->valores.clear();
    abrir({acessoDe("10", "ana")});
    necessidade(false);
    ExcluirAcessoDialog* d = abrirDialogo();
    ASSERT_NE(d, nullptr);
    digitar(d->campoAcesso(), QStringLiteral("ana"));
    // Closing the gate before confirming makes the reload that the deletion starts stop at it.
    recarga->fechar();
    QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
    // The test goes on only once the list is written and the reload is held at the gate, so the
    // case decides which comes first, the reload or "OK".
    ASSERT_TRUE(esperarAte([&] { return removidos() == QStringLiteral("10|") && recarga->suspensa; }, 3000));
    auto* excluido = nav->topo()->findChild<AcessoExcluidoDialog*>();
    ASSERT_NE(excluido, nullptr);
    // In the first case the reload ends before "OK"; in the second, it stays held until after the
    // click.
    if (!c.recargaDepoisDoOk) recarga->abrir();
    drenar();
    QTest::mouseClick(excluido->botaoOk(), Qt::LeftButton);
    drenar();
    recarga->abrir();
    ASSERT_TRUE(esperarAte([&] { return raiz->estado()->acessos().isEmpty(); }, 3000));
    drenar();
    // The confirmation's entry has an empty name, so the join shows two commas between the two
    // screens.
    EXPECT_EQ(nav->nomes().join(',').toStdString(), "/acessos,,/novo-acesso");
    auto* wizard = nav->topo()->findChild<StepByStepWizardWidget*>();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), wizard->botaoPrincipal());
  }
}

TEST_F(DialogoExcluir, PalavraChaveRecusadaDeixaODialogoParaOutraTentativa) {
  necessidade(true);
  responder("POST", kVerificar, R"({"sucesso":false})");
  ExcluirAcessoDialog* d = abrirDialogo();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->precisaPalavraChave());
  ASSERT_NE(d->campoPalavraChave(), nullptr);
  // The keyword field hides what is typed.
  EXPECT_EQ(d->campoPalavraChave()->lineEdit()->echoMode(), QLineEdit::Password);

  digitar(d->campoAcesso(), QStringLiteral("ana"));
  digitar(d->campoPalavraChave(), QStringLiteral("chave Secreta"));
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return !mensagemNoTopo().isEmpty(); }, 5000));
  EXPECT_EQ(mensagemNoTopo(), "Erro ao remover acesso.");
  EXPECT_FALSE(d->processando());
  const auto pedidos = servico.requestsTo(kVerificar);
  ASSERT_EQ(pedidos.size(), 1u);
  // The keyword is sent exactly as typed, with its space and capital letter.
  EXPECT_EQ(nlohmann::json::parse(pedidos[0].body),
            nlohmann::json({{"IdAcesso", "10"}, {"PalavraChave", "chave Secreta"}}));
  EXPECT_EQ(removidos(), std::nullopt);

  // A check that gets no usable answer counts as refused too.
  QTest::mouseClick(nav->topo()->findChild<QPushButton*>(QStringLiteral("botaoDialogo")), Qt::LeftButton);
  drenar();
  ASSERT_EQ(dialogo(), d);
  // A 200 answer that is not JSON has no usable "sucesso", and the test expects it to be treated
  // as a refusal.
  responder("POST", kVerificar, "isto não é json", 200, "text/plain");
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return !mensagemNoTopo().isEmpty(); }, 5000));
  EXPECT_EQ(mensagemNoTopo(), "Erro ao remover acesso.");
  EXPECT_EQ(removidos(), std::nullopt);

  // The retry with an accepted keyword removes the access.
  QTest::mouseClick(nav->topo()->findChild<QPushButton*>(QStringLiteral("botaoDialogo")), Qt::LeftButton);
  drenar();
  responder("POST", kVerificar, R"({"sucesso":true})");
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return nav->topo()->findChild<AcessoExcluidoDialog*>() != nullptr; }, 5000));
  ASSERT_TRUE(esperarAte([&] { return removidos() == QStringLiteral("10|"); }, 3000));
  // Three checks in all: one refused, one unusable and one accepted.
  EXPECT_EQ(servico.requestsTo(kVerificar).size(), 3u);
}

TEST_F(DialogoExcluir, SemRespostaSobreANecessidadeFechaEAvisa) {
  // A 300 ms timeout against a 3000 ms answer makes the need query fail.
  fake::ScopedEnv prazoCurto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "300"};
  necessidade(false, std::chrono::milliseconds(3000));
  // Nothing waits for the answer, because it never arrives in time.
  ExcluirAcessoDialog* d = abrirDialogo(false);
  ASSERT_NE(d, nullptr);
  QPointer<ExcluirAcessoDialog> guarda(d);
  ASSERT_TRUE(esperarAte([&] { return !mensagemNoTopo().isEmpty(); }, 5000));
  EXPECT_EQ(mensagemNoTopo(), "Impossível remover\no acesso no momento.");
  drenar();
  // Closed and gone: nothing of it was drawn after it closed.
  EXPECT_TRUE(guarda.isNull());
  // Two entries: the accesses screen and the message; the dialog is not among them.
  EXPECT_EQ(nav->count(), 2);
  EXPECT_EQ(removidos(), std::nullopt);
}

TEST_F(DialogoExcluir, ConfirmarAntesDaRespostaNaoFazNada) {
  // The 800 ms delay leaves time to confirm while the need answer is still pending.
  necessidade(true, std::chrono::milliseconds(800));
  ExcluirAcessoDialog* d = abrirDialogo(false);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->carregando());
  EXPECT_EQ(d->campoPalavraChave(), nullptr);
  digitar(d->campoAcesso(), QStringLiteral("ana"));
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  drenar();
  EXPECT_TRUE(servico.requestsTo(kVerificar).empty());
  EXPECT_EQ(dialogo(), d);
  EXPECT_EQ(removidos(), std::nullopt);

  // Once the answer is in, the keyword is asked for.
  ASSERT_TRUE(esperarAte([&] { return !d->carregando(); }, 5000));
  EXPECT_TRUE(d->precisaPalavraChave());
  ASSERT_NE(d->campoPalavraChave(), nullptr);
  EXPECT_EQ(removidos(), std::nullopt);

  // A second "Confirmar" while the keyword is being checked sends nothing more.
  fake::ScriptedAnswer lenta;
  lenta.body = R"({"sucesso":true})";
  lenta.delay = std::chrono::milliseconds(400);
  servico.script("POST", kVerificar, lenta);
  digitar(d->campoPalavraChave(), QStringLiteral("chave"));
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  EXPECT_TRUE(d->processando());
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return removidos() == QStringLiteral("10|"); }, 5000));
  EXPECT_EQ(servico.requestsTo(kVerificar).size(), 1u);
}

TEST_F(DialogoExcluir, ValidacaoDoAcessoEDaPalavraChave) {
  // With "Bruno Silva" selected, the cases below show the name must match exactly: case, spaces
  // and trailing space all count.
  raiz->estado()->selectAcess(raiz->estado()->acessos().at(1));
  necessidade(true);
  ExcluirAcessoDialog* d = abrirDialogo();
  ASSERT_NE(d, nullptr);
  struct Caso {
    const char* acesso;
    const char* palavra;
    std::optional<QString> erroAcesso;
    std::optional<QString> erroPalavra;
  };
  // `nullopt` means the field shows no error. An empty keyword is reported even when the name is
  // wrong.
  const std::vector<Caso> casos = {
      {"", "", "Acesso é obrigatório.", "Palavra-chave é obrigatório."},
      {"bruno silva", "x", "Acesso digitado incorretamente", std::nullopt},
      {"Bruno Silva ", "x", "Acesso digitado incorretamente", std::nullopt},
      {"BrunoSilva", "x", "Acesso digitado incorretamente", std::nullopt},
      {"Bruno Silva", "", std::nullopt, "Palavra-chave é obrigatório."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.acesso);
    digitar(d->campoAcesso(), QString::fromUtf8(c.acesso));
    digitar(d->campoPalavraChave(), QString::fromUtf8(c.palavra));
    QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
    drenar();
    EXPECT_EQ(d->campoAcesso()->erro(), c.erroAcesso);
    EXPECT_EQ(d->campoPalavraChave()->erro(), c.erroPalavra);
    EXPECT_EQ(dialogo(), d);
  }
  EXPECT_TRUE(servico.requestsTo(kVerificar).empty());

  // "Cancelar" closes it and removes nothing.
  QTest::mouseClick(d->botaoCancelar(), Qt::LeftButton);
  drenar();
  EXPECT_EQ(dialogo(), nullptr);
  EXPECT_EQ(nav->nomes(), QStringList{"/acessos"});
  EXPECT_EQ(removidos(), std::nullopt);
}

TEST_F(DialogoExcluir, FechadoAntesDaRespostaNaoReage) {
  // The query times out after 400 ms, long before the 3000 ms answer. The later 700 ms wait
  // outlasts that timeout, so the failure arrives after the dialog is gone.
  fake::ScopedEnv prazoCurto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "400"};
  necessidade(true, std::chrono::milliseconds(3000));
  ExcluirAcessoDialog* d = abrirDialogo(false);
  ASSERT_NE(d, nullptr);
  QPointer<ExcluirAcessoDialog> guarda(d);
  QTest::mouseClick(d->botaoCancelar(), Qt::LeftButton);
  drenar();
  EXPECT_TRUE(guarda.isNull());
  // The failed query ends after the dialog went: no message, nothing on the stack.
  QTest::qWait(700);
  drenar();
  EXPECT_EQ(nav->nomes(), QStringList{"/acessos"});
}

TEST_F(DialogoExcluir, NomeDoUsuarioApareceComoTexto) {
  // The gate is open, so this reload reads the new list at once and replaces the selection with
  // "30".
  dados->acessos = QList<Acesso>{acessoDe("30", "<i>ana</i>")};
  aguardar(raiz->estado()->getAcess());
  necessidade(false);
  ExcluirAcessoDialog* d = abrirDialogo();
  ASSERT_NE(d, nullptr);
  QString paragrafo;
  for (auto* l : d->findChildren<QLabel*>()) {
    if (l->text().startsWith("Para excluir")) paragrafo = l->text();
  }
  // The name is escaped in both places in the rich-text paragraph, so its tags show as text and
  // are not applied.
  EXPECT_EQ(paragrafo, "Para excluir o acesso &lt;i&gt;ana&lt;/i&gt;, digite <b>&lt;i&gt;ana&lt;/i&gt;</b> na caixa de texto abaixo");
  // The typed name is compared with the name as stored, tags included, and not with the escaped
  // text.
  digitar(d->campoAcesso(), QStringLiteral("<i>ana</i>"));
  QTest::mouseClick(d->botaoConfirmar(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return removidos() == QStringLiteral("30|"); }, 3000));
}

}  // namespace
