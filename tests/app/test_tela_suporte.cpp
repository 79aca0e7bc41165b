// Support screen and remote-support list, on real widgets (offscreen), with the fake web
// service, an in-memory secure store, a recording desktop (URLs, folders, save dialog) and the
// real session log under a folder of the build tree.
#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "infra/async.h"
#include "infra/registro_log.h"
#include "infra/settings.h"
#include "memory_secure_store.h"
#include "scoped_env.h"
#include "platform/desktop_services.h"
#include "segredos_sessao.h"
#include "service_test.h"
#include "telas_helpers.h"
#include "views/senha/modal_senha_widget.h"
#include "views/suporte/item_suporte_widget.h"
#include "views/suporte/lista_acessos_remotos_widget.h"
#include "views/suporte/modal_acesso_avancado_widget.h"
#include "views/suporte/suporte_view.h"
#include "widget/avisos.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/layout/layout_widget.h"

using namespace teste_ui;

namespace {

// The password set on the service in SetUp and handed to the global environment; tests type it to
// switch the log on or off.
const std::string kSenha = "Vb2-suporte-Senha";
// Validation token placed in the in-memory store. It has 24 characters, so the mask keeps 4 at
// each end and stars the 16 between.
const QString kValidador = QStringLiteral("1A2B3C4D00112233445566EF");

// Registering at namespace scope makes gtest run this environment around the whole binary and own
// it; the pointer is kept only so the call happens during static initialisation.
[[maybe_unused]] auto* const kAmbiente =
    ::testing::AddGlobalTestEnvironment(new segredos::Ambiente("tela_suporte", {}, kSenha));

// Desktop services that record each request instead of acting on it, so tests can read back what
// the screens asked for.
class DesktopGravado : public DesktopServices {
 public:
  // Records the URL and reports it as not opened, so callers take their "could not open" path.
  bool abrirUrl(const QUrl& url) override {
    urls << url.toString();
    return false;
  }
  // Records the folder and reports success without opening anything.
  QCoro::Task<bool> abrirPasta(QString pasta) override {
    pastas << pasta;
    co_return true;
  }
  // Records the suggested name and filter, then answers with whatever `escolha` holds; an empty
  // optional plays a cancelled dialog.
  QCoro::Task<std::optional<QString>> escolherArquivoParaSalvar(QWidget*, QString sugerido, QString filtro) override {
    sugestoes << sugerido;
    filtros << filtro;
    co_return escolha;
  }
  // The class never clears these lists; they grow in call order, and tests compare or clear them.
  QStringList urls, pastas, sugestoes, filtros;
  // Answer for the next save dialog; nullopt means cancel.
  std::optional<QString> escolha;
};

// Fixture in which each test gets a fresh store and desktop, installed as process-wide defaults in
// SetUp and removed in TearDown.
class TelaSuporte : public fake::ServiceTest {
 public:
  // The password goes on the service before any screen can ask for it, and the store and desktop
  // are installed before any root opens, because the views read the defaults.
  void SetUp() override {
    servico.setAdvancedPassword(kSenha);
    store = std::make_shared<MemorySecureStore>();
    // abrirSuporte waits for the masked form of this value, so the token must be present before
    // the screen opens.
    store->valores.insert(QString::fromUtf8(SecureStore::kValidationToken), kValidador);
    SecureStore::definirPadrao(store);
    desktop = std::make_shared<DesktopGravado>();
    DesktopServices::definirPadrao(desktop);
    // Notices last 300 ms so queued ones drain inside the waits; TearDown puts back the default
    // duration.
    AvisoHost::definirDuracao(std::chrono::milliseconds(300));
    // Each test starts with the log on (as the run's environment left it) unless it says otherwise.
    RegistroLog::instancia().ativo = true;
    // Awaited so the log file exists before any test asks for its path.
    aguardar(RegistroLog::instancia().inicializar());
  }
  void TearDown() override {
    // The app closes first, so widgets go away while the store and desktop they use are still
    // installed.
    app.fechar();
    SecureStore::definirPadrao(nullptr);
    DesktopServices::definirPadrao(nullptr);
    AvisoHost::definirDuracao(AvisoHost::kDuracao);
    segredos::anotarRequisicoes("tela_suporte", servico);
  }

  // Leaves the log off and closed, waiting for the close, for tests that start from the off state.
  void desligarLog() {
    RegistroLog::instancia().ativo = false;
    aguardar(RegistroLog::instancia().fechar());
  }

  // The default argument allocates a new WidgetUpdateRoute on each call; a test can pass its own
  // to control the services behind the root.
  void abrirRaiz(WidgetUpdateRoute* estado = new WidgetUpdateRoute) {
    app.raiz = std::make_unique<CloudNorvale>(estado);
    app.raiz->resize(1000, 750);
    app.raiz->show();
    // A null nav is how the helpers know that a root must be opened, so any test that closes the
    // app also resets nav.
    app.nav = nav = app.raiz->navigator();
  }

  // Opens the support route on the current root, or a new one. It then waits until the masked
  // validator has text, which marks the end of the screen's load. It uses EXPECT and may return
  // null, because ASSERT cannot be used in a function that returns a value.
  SuporteView* abrirSuporte() {
    if (nav == nullptr) abrirRaiz();
    nav->pushNamed(QStringLiteral("/suporte"));
    auto* v = naPagina<SuporteView>(nav);
    EXPECT_NE(v, nullptr);
    if (v != nullptr) {
      EXPECT_TRUE(esperarAte([v] { return !v->validadorMascarado().isEmpty(); }));
    }
    return v;
  }

  // Builds the list directly with the given Config rather than through the route, pushes it
  // wrapped in a LayoutWidget under the /suporte name, and waits up to 8 s for loading to end.
  ListaAcessosRemotosWidget* abrirLista(ListaAcessosRemotosWidget::Config config) {
    if (nav == nullptr) abrirRaiz();
    auto* lista = new ListaAcessosRemotosWidget(std::move(config));
    nav->push(new LayoutWidget(lista, QStringLiteral("Suporte")), QStringLiteral("/suporte"));
    EXPECT_TRUE(esperarAte([lista] { return !lista->carregando(); }, 8000));
    return lista;
  }

  // Returns the current notice first, then the queued ones; it is empty when no host exists for
  // the navigator.
  QStringList avisos() const {
    AvisoHost* h = AvisoHost::de(nav);
    if (h == nullptr) return {};
    QStringList l;
    if (!h->atual().isEmpty()) l << h->atual();
    return l + h->fila();
  }

  Raiz app;
  Navigator* nav = nullptr;
  std::shared_ptr<MemorySecureStore> store;
  std::shared_ptr<DesktopGravado> desktop;
};

// Two entries; the tests pick index 1, whose name and link the recording procedure then holds.
const char* kDoisAnalistas =
    R"([{"id":1,"usuario":"Ana Souza","linkArquivo":"http://127.0.0.1:9/a.bin"},)"
    R"({"id":2,"usuario":"Bruno Lima","linkArquivo":"http://127.0.0.1:9/b.bin"}])";

// Every body must end the same way: an empty list, a server error, truncated JSON, an object with
// no list, or a field of the wrong type. Each shows the same error label, has no list value and no
// drop-down.
TEST_F(TelaSuporte, ListaVaziaFalhaOuIlegivelMostraOErro) {
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
  };
  // Each case runs on the same fixture, pushing a new list onto the same navigator.
  for (const auto& c : std::vector<Caso>{{"vazia", "[]", 200},
                                         {"falha", R"({"mensagem":"erro"})", 500},
                                         {"ilegível", R"([{"usuario":)", 200},
                                         {"sem lista", R"({"sucesso":true})", 200},
                                         {"tipo errado", R"([{"usuario":7}])", 200}}) {
    SCOPED_TRACE(c.nome);
    responder("GET", "Publico/ListaAcessoRemoto", c.corpo, c.status);
    auto* lista = abrirLista({});
    EXPECT_FALSE(lista->lista().has_value());
    EXPECT_TRUE(lista->rotuloErro()->isVisible());
    EXPECT_EQ(static_cast<QLabel*>(lista->rotuloErro())->text(), QStringLiteral("Erro ao retornar suportes."));
    EXPECT_EQ(lista->dropdown(), nullptr);
  }
}

// Covers a press with no pick, a cancel in the dialog, then two confirmations inside one spinner
// period.
TEST_F(TelaSuporte, BaixarSemAnalistaCancelarEDuasConfirmacoes) {
  responder("GET", "Publico/ListaAcessoRemoto", kDoisAnalistas);
  auto chamadas = std::make_shared<QStringList>();
  ListaAcessosRemotosWidget::Config config;
  // Replaces the download with a recorder of "name link", so each confirmed entry can be checked
  // without the network.
  config.procedimento = [chamadas](AcessoRemoto a) -> QCoro::Task<void> {
    *chamadas << a.usuario.value_or(QString()) + QStringLiteral(" ") + a.linkArquivo.value_or(QString());
    co_return;
  };
  // A 3000 ms spinner; every timing bound below is derived from it.
  config.duracaoBaixando = std::chrono::milliseconds(3000);
  auto* lista = abrirLista(config);
  ASSERT_NE(lista->dropdown(), nullptr);
  EXPECT_EQ(lista->dropdown()->width(), 400);
  EXPECT_EQ(lista->dropdown()->textoAtual()->text(), QStringLiteral("Clique para selecionar o analista"));

  // No pick: the drop-down's error and no dialog.
  const int base = nav->count();
  clicar(lista->botaoBaixar());
  drenar();
  EXPECT_EQ(lista->dropdown()->erro(), QStringLiteral("O suporte é obrigatório."));
  EXPECT_EQ(nav->count(), base);

  // Index 1 selects the second analyst, so the recorded call is theirs.
  lista->dropdown()->escolher(1);
  clicar(lista->botaoBaixar());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ConfirmarDownloadDialog>(nav) != nullptr; }));
  EXPECT_TRUE(textosDoDialogo(nav).contains(QStringLiteral("Baixar acesso instantâneo")));
  clicar(naPagina<ConfirmarDownloadDialog>(nav)->botaoCancelar());
  drenar();
  EXPECT_EQ(nav->count(), base);
  EXPECT_TRUE(chamadas->isEmpty());
  EXPECT_FALSE(lista->baixando());

  // Started once, at the first confirmation, and left running for both.
  QElapsedTimer relogio;
  auto confirmar = [&] {
    clicar(lista->botaoBaixar());
    ASSERT_TRUE(esperarAte([&] { return naPagina<ConfirmarDownloadDialog>(nav) != nullptr; }));
    // The clock starts before the press that starts the spinner: a busy machine may take long to
    // return from it, and the spinner's end is judged from its start.
    if (!relogio.isValid()) relogio.start();
    clicar(naPagina<ConfirmarDownloadDialog>(nav)->botaoBaixar());
    ASSERT_TRUE(esperarAte([&] { return lista->baixando(); }));
  };
  confirmar();
  EXPECT_EQ(*chamadas, QStringList{QStringLiteral("Bruno Lima http://127.0.0.1:9/b.bin")});
  EXPECT_TRUE(lista->botaoBaixar()->text().isEmpty());
  // Still pressable while the spinner shows: a second confirmation downloads again.
  esperarAte([] { return false; }, 1500);
  confirmar();
  // The time of the second confirmation, about 1500 ms plus the dialog's round trip.
  const qint64 segunda = relogio.elapsed();
  // Outside the first 3000 ms the confirmations would no longer overlap, and the test would prove
  // nothing.
  ASSERT_LT(segunda, 3000) << "the second confirmation came after the spinner's time";
  EXPECT_EQ(chamadas->size(), 2);
  // Allows up to 10 s for the spinner to stop. The bounds below place its end between 2800 ms
  // (3000*95/100 - 50) and the second confirmation's time plus 3000.
  ASSERT_TRUE(esperarAte([&] { return !lista->baixando(); }, 10000));
  // The spinner ends with the first confirmation's time, not the second's: before the second's
  // could have run out, however late a busy machine fires the first.
  EXPECT_LT(relogio.elapsed(), segunda + 3000);
  // Qt runs a timer of seconds as a coarse one, which may fire up to 5 % early.
  EXPECT_GE(relogio.elapsed(), 3000 * 95 / 100 - 50);
  // The label comes back only once the spinner ends; while it ran the button's text was empty.
  EXPECT_EQ(lista->botaoBaixar()->text(), QStringLiteral("Baixar"));
}

// The support tool's download runs on after the dialog closed; when the deadline ends it halfway
// the user is told so with a notice, and the log says what ended it.
TEST_F(TelaSuporte, FerramentaCortadaPeloPrazoAvisaOUsuario) {
  // Points the program's private folder at a temporary directory; ScopedEnv restores the variable
  // when the test ends.
  QTemporaryDir privada;
  ASSERT_TRUE(privada.isValid());
  fake::ScopedEnv pasta{"CLOUDNORVALE_PRIVATE_DIR", privada.path().toStdString()};
  // A 2000 ms HTTP deadline; the log line checked at the end states it as 2 s.
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "2000"};
  // 10 s notices keep the error notice on screen while the 30 s wait polls for it.
  AvisoHost::definirDuracao(std::chrono::milliseconds(10000));
  fake::ScriptedAnswer ferramenta;
  ferramenta.contentType = "application/octet-stream";
  // A 1 MiB body dripped out slowly, so the transfer is still running when the 2 s deadline cuts
  // it.
  ferramenta.body = std::string(1024 * 1024, 'f');
  ferramenta.dripInterval = std::chrono::milliseconds(1);
  servico.script("GET", "/ferramenta.bin", ferramenta);
  // The link targets the fake service's own port, so the real download reaches the scripted
  // answer.
  responder("GET", "Publico/ListaAcessoRemoto",
            R"([{"id":1,"usuario":"Ana Souza","linkArquivo":"http://127.0.0.1:)" + std::to_string(servico.port()) +
                R"(/ferramenta.bin"}])");
  // The default Config, so the list's own download procedure runs instead of a recorder.
  auto* lista = abrirLista(ListaAcessosRemotosWidget::Config{});
  ASSERT_NE(lista->dropdown(), nullptr);
  lista->dropdown()->escolher(0);
  clicar(lista->botaoBaixar());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ConfirmarDownloadDialog>(nav) != nullptr; }));
  clicar(naPagina<ConfirmarDownloadDialog>(nav)->botaoBaixar());
  EXPECT_TRUE(esperarAte([&] { return avisos().contains(QStringLiteral("Erro ao baixar arquivo de instalação")); },
                         30000))
      << avisos().join(QLatin1Char('|')).toStdString();
  // Shows that the download did start before the deadline ended it.
  EXPECT_FALSE(servico.requestsTo("/ferramenta.bin").empty());
  // Flushed so the deadline line is on disk before the file is read.
  aguardar(RegistroLog::instancia().flush());
  const auto caminho = aguardar(RegistroLog::instancia().caminhoLogAtual());
  ASSERT_TRUE(caminho.has_value());
  QFile log(*caminho);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString texto = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(texto.contains(QStringLiteral("prazo de 2 s esgotado"))) << texto.toStdString();
}

// Masking rules seen in the cases: 24 characters keep 4+4 with 16 stars, and 9 keep 4+4 with one
// star. At 8 or fewer every character becomes a star, and empty stays empty.
TEST_F(TelaSuporte, MascaraDoValidador) {
  struct Caso {
    QString v, esperado;
  };
  for (const auto& c : std::vector<Caso>{
           {kValidador, QStringLiteral("1A2B****************66EF")},
           {QStringLiteral("ABCDEFGHI"), QStringLiteral("ABCD*FGHI")},
           {QStringLiteral("ABCDEFGH"), QStringLiteral("********")},
           {QStringLiteral("AB"), QStringLiteral("**")},
           {QString(), QString()},
       }) {
    EXPECT_EQ(SuporteView::mascararToken(c.v), c.esperado) << c.v.toStdString();
  }
  // The screen then shows the masked form of the token put in the store by SetUp.
  auto* v = abrirSuporte();
  EXPECT_EQ(v->botaoValidador()->text(), QStringLiteral("1A2B****************66EF"));
}

// The footer shows the version alone, or the version, " - " and the validity as dd/MM/yyyy
// HH:mm:ss once the connection reports one.
TEST_F(TelaSuporte, RodapeComESemValidade) {
  auto* v = abrirSuporte();
  EXPECT_EQ(v->rodapeVersao()->text(), Settings::version());
  // Closing the app and clearing nav make the next abrirRaiz build a root on the custom route.
  app.fechar();
  nav = nullptr;

  const QDateTime validade(QDate(2026, 3, 9), QTime(7, 5, 4));
  // The route's services: the current clock, an empty blacklist, and a connection carrying only a
  // validity and no accesses.
  WidgetUpdateRoute::Servicos s;
  s.agora = [] { return QDateTime::currentDateTime(); };
  s.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
  s.getConexaoCloud = [validade]() -> QCoro::Task<ConexaoCloudUpdate> {
    ConexaoCloudUpdate d;
    d.validade = validade;
    d.acessos = QList<Acesso>();
    co_return d;
  };
  auto* estado = new WidgetUpdateRoute(s);
  abrirRaiz(estado);
  v = abrirSuporte();
  // getAcess is awaited and events drained so the footer holds the validity before it is read.
  aguardar(estado->getAcess());
  drenar();
  EXPECT_EQ(v->rodapeVersao()->text(), Settings::version() + QStringLiteral(" - 09/03/2026 07:05:04"));
}

// Each tappable value label and each copy button puts its text on the clipboard and shows the
// "copied" dialog.
TEST_F(TelaSuporte, CopiarPoeOTextoMostradoEAvisa) {
  auto* v = abrirSuporte();
  QList<QWidget*> tocaveis;
  // Value labels are found by object name; only those with the pointing-hand cursor count as
  // tappable.
  for (QLabel* l : v->findChildren<QLabel*>(QStringLiteral("pedacoItemSuporte")))
    if (l->cursor().shape() == Qt::PointingHandCursor) tocaveis << l;
  // The copy pictures are buttons (Tab stops, pressed by the keyboard too).
  for (QAbstractButton* b : v->findChildren<QAbstractButton*>(QStringLiteral("botaoCopiarSuporte"))) tocaveis << b;
  // E-mail, WhatsApp and telephone: the value, then the copy button of each.
  ASSERT_EQ(tocaveis.size(), 6);
  // Expected texts in the order tocaveis was filled: the three labels, then the three buttons. The
  // WhatsApp entry copies the phone number.
  const QStringList esperados = {Settings::supportEmail(), Settings::supportPhone(), Settings::supportPhone(),
                                 Settings::supportEmail(), Settings::supportPhone(), Settings::supportPhone()};
  for (int i = 0; i < tocaveis.size(); ++i) {
    SCOPED_TRACE(i);
    // Cleared first, so text left from the previous pass cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    // Only labels have a shown text to compare; buttons are checked through the clipboard alone.
    if (auto* l = qobject_cast<QLabel*>(tocaveis[i])) {
      EXPECT_EQ(l->text(), esperados[i]);
    }
    clicar(tocaveis[i]);
    ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("Copiado com sucesso")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), esperados[i]);
    // Closed before the next tap, so the next wait finds a new dialog rather than this one.
    fecharDialogoPadrao(nav);
  }
}

// The e-mail, chat and phone buttons hand the desktop mailto:, the chat URL and tel:. The tel: one
// is built through QUrl so its encoding matches what the view produces.
TEST_F(TelaSuporte, BotoesDosContatosAbremOsEnderecos) {
  auto* v = abrirSuporte();
  // Items without a button are skipped.
  for (auto* item : v->findChildren<ItemSuporteWidget*>())
    if (item->botao() != nullptr) clicar(item->botao());
  EXPECT_EQ(desktop->urls, (QStringList{QStringLiteral("mailto:") + Settings::supportEmail(), Settings::supportChatUrl(),
                                        QUrl(QStringLiteral("tel:") + Settings::supportPhone()).toString()}));
  // The handler said no: nothing is shown.
  EXPECT_EQ(dialogoNoTopo(nav), nullptr);
}

// Types the password into the dialog on top and confirms.
void confirmarSenha(Navigator* nav, const QString& senha) {
  auto* modal = naPagina<ModalSenhaWidget>(nav);
  ASSERT_NE(modal, nullptr);
  // An ASSERT in this void helper returns only from the helper, and the calling test goes on.
  digitar(modal->campoSenha(), senha);
  clicar(modal->botaoConfirmar());
}

// Text of the named label in the page on top, or empty when no such label exists, so a missing
// label fails the comparison.
QString textoDe(Navigator* nav, const char* nome) {
  auto* l = nav->topo()->findChild<QLabel*>(QString::fromLatin1(nome));
  return l != nullptr ? l->text() : QString();
}

// With the log off the chip is hidden and the validator asks for the password. A wrong password
// shows an error and changes nothing, and the right one switches the log on and opens its file.
TEST_F(TelaSuporte, LogDesligadoToqueAtivaComASenha) {
  desligarLog();
  auto* v = abrirSuporte();
  EXPECT_FALSE(v->chip()->isVisible());
  clicar(v->botaoValidador());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalSenhaWidget>(nav) != nullptr; }));
  EXPECT_EQ(textoDe(nav, "tituloModalSenha"), QStringLiteral("Deseja ativar recursos avançados?"));
  EXPECT_EQ(textoDe(nav, "mensagemModalSenha"), QStringLiteral("Digite a senha para ativar registros de logs avançados."));
  EXPECT_TRUE(textosDoDialogo(nav).contains(QStringLiteral("Ativar")));

  // A refused password changes nothing.
  confirmarSenha(nav, QStringLiteral("nao-e-esta"));
  // Up to 8 s for the service to refuse; the modal stays open showing its error.
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalSenhaWidget>(nav)->erro().has_value(); }, 8000));
  EXPECT_FALSE(RegistroLog::instancia().ativo);
  // The refused text is cleared before typing, in the same modal.
  limparEDigitar(naPagina<ModalSenhaWidget>(nav)->campoSenha(), QString::fromStdString(kSenha));
  clicar(naPagina<ModalSenhaWidget>(nav)->botaoConfirmar());
  ASSERT_TRUE(esperarAte([&] { return avisos().contains(QStringLiteral("Acesso atualizado!")); }, 8000));
  EXPECT_TRUE(RegistroLog::instancia().ativo);
  EXPECT_TRUE(RegistroLog::instancia().aberto());
  EXPECT_TRUE(v->chip()->isVisible());
  EXPECT_TRUE(aguardar(RegistroLog::instancia().caminhoLogAtual()).has_value());
}

// A log file that cannot be opened (here a folder stands where the file goes) leaves the switch
// off and says so; the chip does not come up.
TEST_F(TelaSuporte, LogQueNaoAbreVoltaADesligarEAvisa) {
  // Starts from off, so the tap asks to switch the log on.
  desligarLog();
  QTemporaryDir outra;
  ASSERT_TRUE(outra.isValid());
  // Whatever happens below, the run's own log folder is back and the log on again afterwards.
  struct Restaurar {
    QByteArray dados = qgetenv("XDG_DATA_HOME");
    ~Restaurar() {
      qputenv("XDG_DATA_HOME", dados);
      RegistroLog::instancia().ativo = true;
      aguardar(RegistroLog::instancia().inicializar());
    }
  } restaurar;
  // Moving XDG_DATA_HOME moves QStandardPaths' app data location, so the log folder read next lies
  // under the temporary directory.
  qputenv("XDG_DATA_HOME", outra.path().toUtf8());
  const QString pastaLogs = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
  // Root opens read-only files too; a folder in the file's place cannot be opened for writing.
  ASSERT_TRUE(QDir().mkpath(pastaLogs + QStringLiteral("/astrel 3.log")));

  auto* v = abrirSuporte();
  clicar(v->botaoValidador());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalSenhaWidget>(nav) != nullptr; }));
  confirmarSenha(nav, QString::fromStdString(kSenha));
  // Exactly one notice, the failure, with no "Acesso atualizado!" after it.
  ASSERT_TRUE(esperarAte([&] { return !avisos().isEmpty(); }, 8000));
  ASSERT_EQ(avisos().size(), 1) << avisos().join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(avisos().at(0).startsWith(QStringLiteral("Não foi possível ativar os registros de logs avançados"))) << avisos().at(0).toStdString();
  EXPECT_FALSE(RegistroLog::instancia().ativo);
  EXPECT_FALSE(RegistroLog::instancia().aberto());
  // Drained so the chip's visibility reflects the final state.
  drenar();
  EXPECT_FALSE(v->chip()->isVisible());

  // The next tap asks to switch it on again, not to switch it off.
  clicar(v->botaoValidador());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalSenhaWidget>(nav) != nullptr; }));
  EXPECT_EQ(textoDe(nav, "tituloModalSenha"), QStringLiteral("Deseja ativar recursos avançados?"));
}

// With the log on, the validator opens the advanced dialog, and deactivating replaces it with the
// password dialog. The right password then closes the log and deletes its file.
TEST_F(TelaSuporte, LogLigadoAbreOModalAvancadoEDesativarPedeASenha) {
  auto* v = abrirSuporte();
  // The path is read before deactivating, so its removal can be checked afterwards.
  const QString log = *aguardar(RegistroLog::instancia().caminhoLogAtual());
  EXPECT_TRUE(v->chip()->isVisible());
  clicar(v->botaoValidador());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalAcessoAvancadoWidget>(nav) != nullptr; }));
  clicar(naPagina<ModalAcessoAvancadoWidget>(nav)->botaoDesativar());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalSenhaWidget>(nav) != nullptr; }));
  EXPECT_EQ(naPagina<ModalAcessoAvancadoWidget>(nav), nullptr);
  EXPECT_EQ(textoDe(nav, "tituloModalSenha"), QStringLiteral("Deseja inativar recursos avançados?"));
  EXPECT_EQ(textoDe(nav, "mensagemModalSenha"),
            QStringLiteral("Digite a senha para inativar registros de logs avançados."));
  EXPECT_TRUE(textosDoDialogo(nav).contains(QStringLiteral("Inativar")));
  // 2 s notices keep both on hand when they are read right after the first appears.
  AvisoHost::definirDuracao(std::chrono::milliseconds(2000));
  confirmarSenha(nav, QString::fromStdString(kSenha));
  ASSERT_TRUE(esperarAte([&] { return !avisos().isEmpty(); }, 8000));
  // Two notices in order: the deactivation first, then the update.
  EXPECT_EQ(avisos(), (QStringList{QStringLiteral("Acesso avançado desativado!"), QStringLiteral("Acesso atualizado!")}));
  EXPECT_FALSE(RegistroLog::instancia().ativo);
  // The file goes away asynchronously, hence the wait.
  EXPECT_TRUE(esperarAte([&] { return !QFile::exists(log); }));
  EXPECT_FALSE(v->chip()->isVisible());
}

// The chip is a button to assistive technology too: its role, its press action; a click, that
// action, Space and Return open the dialog.
TEST_F(TelaSuporte, ChipAbreOModalAvancado) {
  // Each way of pressing the chip runs on a fresh screen.
  struct Caso {
    const char* como;
    std::function<void(QWidget*)> tocar;
  };
  const std::vector<Caso> casos = {
      {"clique", [](QWidget* chip) { clicar(chip); }},
      {"ação de pressionar",
       [](QWidget* chip) {
         QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chip);
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(a->role(), QAccessible::Button);
         EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Acesso avançado ativo"));
         ASSERT_NE(a->actionInterface(), nullptr);
         ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
         a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
       }},
      {"Space", [](QWidget* chip) { QTest::keyClick(chip, Qt::Key_Space); }},
      {"Return", [](QWidget* chip) { QTest::keyClick(chip, Qt::Key_Return); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.como);
    // Rebuilt on each pass, so no dialog from the previous pass remains and focus starts over.
    app.fechar();
    nav = nullptr;
    auto* v = abrirSuporte();
    ASSERT_NE(v, nullptr);
    // Key clicks reach the chip only when its window is active and it has focus, so both are set
    // before pressing.
    QApplication::setActiveWindow(app.raiz.get());
    v->chip()->setFocus(Qt::TabFocusReason);
    c.tocar(v->chip());
    ASSERT_TRUE(esperarAte([&] { return naPagina<ModalAcessoAvancadoWidget>(nav) != nullptr; }));
    EXPECT_EQ(naPagina<ModalAcessoAvancadoWidget>(nav)->width(), 520);
    // A tap outside closes it.
    QTest::mouseClick(dialogoNoTopo(nav), Qt::LeftButton, {}, QPoint(5, 5));
    drenar();
    EXPECT_EQ(naPagina<ModalAcessoAvancadoWidget>(nav), nullptr);
  }
}

// Three outcomes of _baixarLog (saved, cancelled, live log as target) and then the no-file case,
// in one sequence sharing the same log.
TEST_F(TelaSuporte, BaixarLogSemArquivoCanceladoESalvo) {
  QTemporaryDir destino;
  ASSERT_TRUE(destino.isValid());
  auto* v = abrirSuporte();

  // Saved: the file copied over an existing one, the notice, the folder opened.
  RegistroLog::instancia().info(QStringLiteral("linha de teste do suporte"));
  const QString log = *aguardar(RegistroLog::instancia().caminhoLogAtual());
  const QString alvo = destino.filePath(QStringLiteral("copia.log"));
  {
    // A file already at the target, so the save has to overwrite it.
    QFile velho(alvo);
    ASSERT_TRUE(velho.open(QIODevice::WriteOnly));
    velho.write("conteudo antigo");
  }
  desktop->escolha = alvo;
  // Called directly rather than through the dialog, and awaited so all its effects are done before
  // checking.
  aguardar(v->_baixarLog());
  EXPECT_EQ(desktop->sugestoes, QStringList{QStringLiteral("astrel 3.log")});
  EXPECT_EQ(desktop->filtros, QStringList{QStringLiteral("Logs (*.log *.txt)")});
  QFile copia(alvo), original(log);
  ASSERT_TRUE(copia.open(QIODevice::ReadOnly));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = copia.readAll();
  EXPECT_TRUE(bytes.contains("linha de teste do suporte"));
  // The copy must equal a prefix of the original, because the live log may grow after the copy is
  // made.
  EXPECT_EQ(bytes, original.readAll().left(bytes.size()));
  EXPECT_EQ(avisos(), QStringList{QStringLiteral("Log salvo em: ") + alvo + QStringLiteral(".")});
  // The opened folder is the target's directory.
  EXPECT_EQ(desktop->pastas, QStringList{destino.path()});

  // Cancelled: nothing at all.
  ASSERT_TRUE(esperarAte([&] { return avisos().isEmpty(); }));
  desktop->escolha.reset();
  aguardar(v->_baixarLog());
  EXPECT_TRUE(avisos().isEmpty());
  // Still one folder: a cancel opens nothing.
  EXPECT_EQ(desktop->pastas.size(), 1);

  // The live log itself as the target: refused, and the log keeps its lines.
  desktop->escolha = log;
  aguardar(v->_baixarLog());
  ASSERT_EQ(avisos().size(), 1);
  EXPECT_TRUE(avisos().first().startsWith(QStringLiteral("Falha ao salvar/remover log: ")));
  EXPECT_TRUE(QFile::exists(log));
  QFile denovo(log);
  ASSERT_TRUE(denovo.open(QIODevice::ReadOnly));
  EXPECT_TRUE(denovo.readAll().contains("linha de teste do suporte"));
  ASSERT_TRUE(esperarAte([&] { return avisos().isEmpty(); }));

  // No file: the notice, and no save dialog.
  desligarLog();
  // Cleared so that an empty list proves no save dialog was requested.
  desktop->sugestoes.clear();
  aguardar(v->_baixarLog());
  EXPECT_EQ(avisos(), QStringList{QStringLiteral("Não foi possível localizar o arquivo de log.")});
  EXPECT_TRUE(desktop->sugestoes.isEmpty());
}

// The log is closed and reopened just before the screen opens, then downloaded through the chip's
// dialog.
TEST_F(TelaSuporte, BaixarLogPeloModalComLogRecemLigado) {
  desligarLog();
  RegistroLog::instancia().ativo = true;
  aguardar(RegistroLog::instancia().inicializar());
  QTemporaryDir destino;
  // A .txt name, which the offered filter also allows.
  desktop->escolha = destino.filePath(QStringLiteral("sessao.txt"));
  auto* v = abrirSuporte();
  clicar(v->chip());
  ASSERT_TRUE(esperarAte([&] { return naPagina<ModalAcessoAvancadoWidget>(nav) != nullptr; }));
  clicar(naPagina<ModalAcessoAvancadoWidget>(nav)->botaoBaixarLog());
  // Opening the folder is the last effect of a save, so a count of one marks its end.
  ASSERT_TRUE(esperarAte([&] { return desktop->pastas.size() == 1; }));
  // The dialog stays open; the copy holds at least the session header.
  EXPECT_NE(naPagina<ModalAcessoAvancadoWidget>(nav), nullptr);
  QFile copia(destino.filePath(QStringLiteral("sessao.txt")));
  ASSERT_TRUE(copia.open(QIODevice::ReadOnly)) << desktop->escolha.value_or("<none>").toStdString();
  EXPECT_TRUE(copia.readAll().contains("INÍCIO SESSÃO"));
}

// Two notices back to back: the second waits until the first has gone, and the host hides once
// both are done.
TEST_F(TelaSuporte, AvisosEmFilaUmDeCadaVez) {
  abrirRaiz();
  AvisoHost::mostrar(nav, QStringLiteral("primeiro"));
  AvisoHost::mostrar(nav, QStringLiteral("segundo"));
  AvisoHost* h = AvisoHost::de(nav);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->atual(), QStringLiteral("primeiro"));
  EXPECT_TRUE(h->isVisible());
  ASSERT_TRUE(esperarAte([&] { return h->atual() == QStringLiteral("segundo"); }));
  ASSERT_TRUE(esperarAte([&] { return h->atual().isEmpty(); }));
  EXPECT_FALSE(h->isVisible());
}

// The desktop's own "Salvar como": it opens in the user's documents folder (downloads when there
// is none, the home folder else), never the program's working folder, and shows the files' types
// and dates in Portuguese, whatever the process's language.
TEST(SalvarComo, AbreNaPastaDoUsuarioComTiposEDatasEmPortugues) {
  struct Caso {
    const char* pastas;
    QStringList criar;  // folders made under the home folder
    QString esperada;   // under the home folder; empty: the home folder itself
    bool aceitar;       // saved, else cancelled
  };
  const Caso casos[] = {
      {"documents and downloads", {QStringLiteral("Documents"), QStringLiteral("Downloads")}, QStringLiteral("Documents"), true},
      {"downloads only", {QStringLiteral("Downloads")}, QStringLiteral("Downloads"), false},
      {"none", {}, QString(), true},
  };
  // Without the recording desktop the default implementation runs, bringing up a real QFileDialog.
  DesktopServices::definirPadrao(nullptr);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.pastas);
    QTemporaryDir casa;
    ASSERT_TRUE(casa.isValid());
    // HOME and XDG_CONFIG_HOME point into the temporary directory, so the documents and downloads
    // folders resolve to the ones made there; both are restored at scope end.
    fake::ScopedEnv home("HOME", casa.path().toStdString());
    fake::ScopedEnv config("XDG_CONFIG_HOME", (casa.path() + QStringLiteral("/.config")).toStdString());
    for (const QString& p : c.criar) ASSERT_TRUE(QDir(casa.path()).mkpath(p));
    // The folder the dialog must open in; the sample file and subfolder go there.
    const QString pasta = c.esperada.isEmpty() ? casa.path() : casa.filePath(c.esperada);
    // A log and a folder in it, both last changed at a known time.
    const QDateTime quando(QDate(2026, 3, 9), QTime(14, 5));
    QFile antigo(pasta + QStringLiteral("/antigo.log"));
    ASSERT_TRUE(antigo.open(QIODevice::WriteOnly));
    antigo.write("x");
    // Flushed before setting the time, so buffered bytes written on close cannot move the
    // modification time again.
    ASSERT_TRUE(antigo.flush());
    ASSERT_TRUE(antigo.setFileTime(quando, QFileDevice::FileModificationTime));
    antigo.close();
    ASSERT_TRUE(QDir(pasta).mkdir(QStringLiteral("relatorios")));

    QWidget janela;
    janela.show();
    // The outer optional tells whether the save finished; the inner one holds the path, or nothing
    // when cancelled.
    std::optional<std::optional<QString>> escolha;
    auto salvar = [&]() -> QCoro::Task<void> {
      escolha = co_await DesktopServices::padrao().escolherArquivoParaSalvar(&janela, QStringLiteral("astrel 3.log"),
                                                                           QStringLiteral("Logs (*.log *.txt)"));
    };
    // Started without awaiting, so the dialog runs while the test polls the event loop.
    auto t = salvar();
    QFileDialog* dialogo = nullptr;
    // Polls for the dialog as a visible child of the window.
    ASSERT_TRUE(esperarAte([&] { return (dialogo = janela.findChild<QFileDialog*>()) != nullptr && dialogo->isVisible(); }, 5000));
    // Canonical paths, so links in the temporary path cannot break the comparison.
    EXPECT_EQ(QFileInfo(dialogo->directory().absolutePath()).canonicalFilePath().toStdString(),
              QFileInfo(pasta).canonicalFilePath().toStdString());
    QAbstractProxyModel* modelo = dialogo->proxyModel();
    ASSERT_NE(modelo, nullptr) << "the dialog shows the file system's own texts";
    auto* sistema = dialogo->findChild<QFileSystemModel*>();
    ASSERT_NE(sistema, nullptr);
    // Row of the named entry under the folder, read through the proxy; nullopt until the model
    // lists it.
    auto linha = [&](const QString& nome) -> std::optional<int> {
      const QModelIndex raiz = modelo->mapFromSource(sistema->index(pasta));
      for (int r = 0; r < modelo->rowCount(raiz); ++r)
        if (modelo->index(r, 0, raiz).data().toString() == nome) return r;
      return std::nullopt;
    };
    // The file system model fills in the background, so both rows are waited for.
    ASSERT_TRUE(esperarAte([&] { return linha(QStringLiteral("antigo.log")) && linha(QStringLiteral("relatorios")); }, 5000));
    const QModelIndex raiz = modelo->mapFromSource(sistema->index(pasta));
    const int log = *linha(QStringLiteral("antigo.log"));
    const int sub = *linha(QStringLiteral("relatorios"));
    // Column 2 holds the type and column 3 the date.
    EXPECT_EQ(modelo->index(log, 2, raiz).data().toString().toStdString(), "Arquivo LOG");
    EXPECT_EQ(modelo->index(sub, 2, raiz).data().toString().toStdString(), "Pasta");
    EXPECT_EQ(modelo->index(log, 3, raiz).data().toString().toStdString(), "09/03/2026 14:05");
    // The dialog's end reaches the caller: the path saved to (the name offered, in that folder),
    // or none when cancelled.
    const QString destino = pasta + QStringLiteral("/astrel 3.log");
    if (c.aceitar) {
      // Accepting takes the offered name in the current folder.
      QMetaObject::invokeMethod(dialogo, "accept");
    } else {
      dialogo->reject();
    }
    ASSERT_TRUE(esperarAte([&] { return escolha.has_value(); }, 5000)) << "the save never went on";
    // A cancel leaves the inner optional empty, which value_or turns into an empty string.
    EXPECT_EQ(escolha->value_or(QString()).toStdString(), c.aceitar ? destino.toStdString() : std::string());
    // Drained so the dialog is gone before this case's temporary folder is removed.
    drenar();
  }
}

}  // namespace
