// Accesses screen: hand-over with no access, the drop-down's search and pick, the access data,
// the application cards (launcher by technology, one launch per spinner, names and pictures).
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "ui_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/cloud_norvale.h"
#include "widget/layout/layout_widget.h"

using namespace teste_ui;

namespace {

// What the screen started, in order.
struct Registro {
  // Names of the applications handed to the rdp hook, one entry per launch in call order; an
  // application without a name is recorded as an empty string.
  QStringList rdp;
  // Names of the applications handed to the quorix hook, in call order; each has the credentials
  // it came with at the same index of credenciaisQuorix.
  QStringList quorix;
  QList<Credenciais> credenciaisQuorix;
  // Accesses handed to atualizarCredencial, one per pick of an access, so a test can count the
  // refreshes and compare the access that was passed.
  QList<Acesso> credenciaisAtualizadas;
  // When set, both launch hooks finish by throwing ErroApp with their own message, so the screen's
  // failure path runs instead of a launch.
  bool falharLancamento = false;
  // When set, the credential hook fails with "Erro ao atualizar credencial", which the error
  // handler then records in erros.
  bool falharCredencial = false;
  // Texts that reached the Async error handler installed in SetUp; tests compare the whole list,
  // so an unexpected extra error fails them too.
  QStringList erros;
};

// All hooks share this one record: the service lambdas in SetUp capture nothing, so they reach it
// through this function-local static, and each SetUp assigns a fresh Registro to clear it.
Registro& registro() {
  static Registro r;
  return r;
}

// The co_return makes this a coroutine, so the throw does not leave terminar itself: it is kept in
// the returned task and rethrown to whoever awaits it, as an asynchronous launch failure would be.
QCoro::Task<void> terminar(bool falhar, QString erro) {
  if (falhar) throw ErroApp(erro);
  co_return;
}

// The icon stays empty unless given, and every application gets the same connection text, so only
// the name tells the cards apart.
Aplicacao aplicacao(const QString& nome, std::optional<QString> icone = std::nullopt) {
  Aplicacao a;
  a.nome = nome;
  a.icone = std::move(icone);
  a.conexao = QStringLiteral("full address:s:127.0.0.1");
  return a;
}

// conta is "conta-" followed by the id, documento always holds 14 digits, and the credentials
// repeat the user name; by default the access carries "Financeiro" then "Estoque", which the
// launcher tests click by index.
Acesso acesso(const QString& id, const QString& usuario, const QString& fantasia, std::optional<int> tecnologia,
              QList<Aplicacao> apps = {aplicacao("Financeiro"), aplicacao("Estoque")}) {
  Acesso a;
  a.id = id;
  a.nomeUsuario = usuario;
  a.fantasia = fantasia;
  a.conta = QStringLiteral("conta-") + id;
  a.documento = QStringLiteral("11222333000181");
  a.tecnologia = tecnologia;
  a.credenciais.endereco = QStringLiteral("127.0.0.1");
  a.credenciais.usuario = usuario;
  a.credenciais.senha = QStringLiteral("s3nha");
  a.aplicacoes = std::move(apps);
  return a;
}

// Icons reach the screen as base64 text; this turns raw SVG bytes, or any bytes, into that form
// for the icon cases.
QString base64(const QByteArray& b) { return QString::fromLatin1(b.toBase64()); }

// The text a widget's tooltip shows, read from the tooltip Qt puts up, as assistive technology
// reads it (markup rendered, not the source).
QString dicaMostrada(QWidget* w) {
  // Hide any tooltip left by an earlier call, so that the visible label found below can only
  // belong to this request.
  QToolTip::hideText();
  const QPoint local = w->rect().center();
  // A ToolTip help event at the widget's centre, with local and global positions, is the same
  // request Qt sends when the pointer rests there; sendEvent hands it to the widget at once.
  QHelpEvent pedido(QEvent::ToolTip, local, w->mapToGlobal(local));
  QApplication::sendEvent(w, &pedido);
  // Qt shows a tooltip in a top-level label named "qtooltip_label"; the first visible one is read
  // through its accessible name, which gives the rendered text rather than the markup source.
  for (QWidget* topo : QApplication::topLevelWidgets()) {
    auto* rotulo = qobject_cast<QLabel*>(topo);
    if (rotulo == nullptr || rotulo->objectName() != QLatin1String("qtooltip_label") || !rotulo->isVisible()) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(rotulo);
    return a != nullptr ? a->text(QAccessible::Name) : QStringLiteral("<sem interface>");
  }
  // No visible tooltip label: the sentinel makes the comparison in the test fail with a readable
  // value instead of an empty string.
  return QStringLiteral("<sem dica>");
}

// A self-contained 10×10 square filled with one colour; the ERP card checks that same colour, 0x04
// 0x98 0x70, at the centre of its 70×70 icon.
const QByteArray kSvgValido =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#049870"/></svg>)";

class TelaAcessos : public ::testing::Test {
 protected:
  // The hooks only record their arguments and finish through terminar, so no launcher and no
  // credential call runs; the flags in registro decide whether they fail.
  void SetUp() override {
    registro() = Registro{};
    AcessosView::Servicos s;
    s.rdp = [](Aplicacao a) {
      registro().rdp << a.nome.value_or(QString());
      return terminar(registro().falharLancamento, QStringLiteral("Erro ao executar arquivo RDP"));
    };
    s.quorix = [](Aplicacao a, Credenciais c) {
      registro().quorix << a.nome.value_or(QString());
      registro().credenciaisQuorix << c;
      return terminar(registro().falharLancamento, QStringLiteral("Erro ao executar Quorix"));
    };
    s.atualizarCredencial = [](Acesso a) {
      registro().credenciaisAtualizadas << a;
      return terminar(registro().falharCredencial, QStringLiteral("Erro ao atualizar credencial"));
    };
    AcessosView::definirServicos(s);
    // Errors are collected into registro().erros instead of being shown, so a test can assert the
    // exact texts that reached the handler.
    Async::definirTratador([](const QString& texto, const QString&) { registro().erros << texto; });
  }
  // The root goes first and queued events are drained while the test hooks are still installed;
  // only then are the services and the handler cleared for the next test.
  void TearDown() override {
    raiz.reset();
    drenar();
    AcessosView::definirServicos({});
    Async::definirTratador({});
  }

  // The app's root with a state that loads `acessos`, `selecionado` chosen, "/acessos" opened.
  void abrir(QList<Acesso> acessos, std::optional<int> selecionado = 0) {
    // estadoCom builds a state over the given accesses and sets dados to the data it serves, so a
    // test can later change dados->acessos and reload the state with getAcess.
    WidgetUpdateRoute* estado = estadoCom(acessos, &dados);
    // selecionado is an index into acessos; nullopt leaves nothing selected, which with an empty
    // list is the case where the page hands over to "/novo-acesso".
    estado->selectAcess(selecionado ? std::optional<Acesso>(acessos.at(*selecionado)) : std::nullopt);
    raiz = raizEm(estado, QStringLiteral("/acessos"));
    nav = raiz->navigator();
  }
  // Null when nothing is on top or the page on top holds no AcessosView, for instance after the
  // hand-over to the new-access wizard.
  AcessosView* tela() const { return nav->topo() != nullptr ? nav->topo()->findChild<AcessosView*>() : nullptr; }
  WidgetUpdateRoute* estado() const { return raiz->estado(); }
  QList<CartaoAplicativoWidget*> cartoes() const { return tela()->aplicativos()->cartoes(); }

  std::shared_ptr<ConexaoCloudUpdate> dados;
  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
};

TEST_F(TelaAcessos, SemAcessoPassaAoNovoAcessoDepoisDoPrimeiroQuadro) {
  // No accesses and no selection at all.
  abrir({}, std::nullopt);
  // The hand-over waited for the page's first frame; "/acessos" is not kept below.
  EXPECT_EQ(nav->nomes(), QStringList{"/novo-acesso"});

  // With accesses the page stays.
  raiz.reset();
  // The first root's queued work is drained before a second root is built, so the two never run
  // side by side.
  drenar();
  abrir({acesso("1", "ana", "Alfa", 0)});
  EXPECT_EQ(nav->nomes(), QStringList{"/acessos"});
  ASSERT_NE(tela(), nullptr);
  // The page on top is the LayoutWidget frame around the screen; tela() finds the AcessosView
  // inside it, and the frame carries the title.
  auto* frame = qobject_cast<LayoutWidget*>(nav->topo());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->titulo(), "Acessos");
}

TEST_F(TelaAcessos, OPrimeiroQuadroNaoSubstituiUmaRotaQueVeioPorCima) {
  abrir({acesso("1", "ana", "Alfa", 0)});
  // The list empties; a new page shows once and another page goes on top before its check runs.
  dados->acessos = QList<Acesso>{};
  aguardar(estado()->getAcess());
  nav->pushNamed(QStringLiteral("/acessos"));
  nav->pushNamed(QStringLiteral("/suporte"));
  drenar();
  // Nothing was replaced: the second "/acessos" had "/suporte" above it before its first-frame
  // check ran, and the first page had been checked while it held accesses.
  EXPECT_EQ(nav->nomes(), (QStringList{"/acessos", "/acessos", "/suporte"}));
  // The page that was already checked shows the empty state in place.
  nav->pop();
  nav->pop();
  drenar();
  EXPECT_EQ(nav->nomes(), QStringList{"/acessos"});
  // The remaining page shows the "none" box in place of the access data instead of leaving for the
  // wizard.
  EXPECT_TRUE(tela()->nenhum()->isVisible());
  EXPECT_FALSE(tela()->dados()->isVisible());
}

TEST_F(TelaAcessos, DadosDoAcessoEBotaoExcluir) {
  Acesso cpf = acesso("2", "bruno", "Beta", 1);
  cpf.documento = QStringLiteral("12345678901");
  Acesso semId = acesso("", "carla", "Gama", 1);
  // semId has no id at all and idVazio an empty one, and neither gets a delete button; incompleto
  // has an id and no other data, and gets one.
  semId.id.reset();
  Acesso idVazio = acesso("", "davi", "Delta", 1);
  Acesso incompleto;
  incompleto.id = QStringLiteral("9");
  incompleto.fantasia = QStringLiteral("Sem dados");
  abrir({acesso("1", "ana", "Alfa", 0), cpf, semId, idVazio, incompleto});
  AcessosView* t = tela();
  ASSERT_NE(t, nullptr);

  struct Caso {
    int indice;
    QString usuario, conta, documento, cliente, nome;
    bool excluir;
  };
  // Expected values follow the builder: an empty id gives conta "conta-", 14 digits show as
  // 11.222.333/0001-81 and 11 digits as 123.456.789-01, and without a user the name is the
  // fantasia alone, "Sem dados".
  const std::vector<Caso> casos = {
      {0, "ana", "conta-1", "11.222.333/0001-81", "Alfa", "ana - Alfa", true},
      {1, "bruno", "conta-2", "123.456.789-01", "Beta", "bruno - Beta", true},
      {2, "carla", "conta-", "11.222.333/0001-81", "Gama", "carla - Gama", false},
      {3, "davi", "conta-", "11.222.333/0001-81", "Delta", "davi - Delta", false},
      {4, "", "", "", "Sem dados", "Sem dados", true},
  };
  const QList<Acesso> todos = estado()->acessos();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.indice);
    // Selecting through the state, not through the list, is enough for the data box, the
    // drop-down's label and its delete button to follow.
    estado()->selectAcess(todos.at(c.indice));
    EXPECT_EQ(t->dados()->usuario()->valor()->text(), c.usuario);
    EXPECT_EQ(t->dados()->conta()->valor()->text(), c.conta);
    EXPECT_EQ(t->dados()->documento()->valor()->text(), c.documento);
    EXPECT_EQ(t->dados()->cliente()->valor()->text(), c.cliente);
    EXPECT_EQ(t->dropdown()->textoAtual()->text(), c.nome);
    BotaoExcluirAcessoWidget* excluir = t->dropdown()->botaoExcluir();
    ASSERT_EQ(excluir != nullptr, c.excluir);
    if (excluir != nullptr) {
      // The button carries the id of the access it deletes, compared as an empty string when the
      // access has none.
      EXPECT_EQ(excluir->idAcesso(), todos.at(c.indice).id.value_or(QString()));
      EXPECT_EQ(excluir->nomeUsuario(), c.usuario);
      EXPECT_EQ(excluir->toolTip(), "Excluir acesso");
    }
  }
  // Every label of the data box takes the same fixed width, so the values line up in one column.
  EXPECT_EQ(t->dados()->usuario()->rotulo()->width(), ItemDadosAcessoWidget::kLarguraRotulo);
  EXPECT_EQ(t->dropdown()->botaoTrocar()->toolTip(), "Trocar acesso");
  EXPECT_EQ(t->dropdown()->botaoNovo()->toolTip(), "Adicionar acesso");

  // "Adicionar acesso" opens the wizard on top.
  QTest::mouseClick(t->dropdown()->botaoNovo(), Qt::LeftButton);
  // The wizard is pushed over the accesses page, which stays below it in the stack.
  EXPECT_EQ(nav->nomes(), (QStringList{"/acessos", "/novo-acesso"}));

  // No selection: the "none selected" box alone, and no delete button.
  nav->pop();
  drenar();
  // Clearing the selection hides the data and the applications and removes the delete button from
  // the drop-down.
  estado()->selectAcess(std::nullopt);
  EXPECT_TRUE(t->nenhum()->isVisible());
  EXPECT_FALSE(t->dados()->isVisible());
  EXPECT_FALSE(t->aplicativos()->isVisible());
  EXPECT_EQ(t->dropdown()->botaoExcluir(), nullptr);
  EXPECT_EQ(t->dropdown()->textoAtual()->text(), "");
}

TEST_F(TelaAcessos, PesquisaSemDiferencaDeCaixaEEscolhaAtualizaACredencial) {
  // "Alfa Ltda" and "ALFACE" share "alf" in different case, so one search has to find both.
  const QList<Acesso> acessos = {acesso("1", "ana", "Alfa Ltda", 0), acesso("2", "bruno", "Beta", 0),
                                 acesso("3", "carla", "ALFACE", 1)};
  abrir(acessos);
  DropdownAcessoWidget* d = tela()->dropdown();
  QTest::mouseClick(d->botaoTrocar(), Qt::LeftButton);
  ASSERT_TRUE(d->popup()->isVisible());
  // The open list never grows past kAlturaMaximaLista.
  EXPECT_LE(d->popup()->height(), DropdownAcessoWidget::kAlturaMaximaLista);

  struct Caso {
    const char* texto;
    QStringList nomes;
  };
  // The search matches the whole "user - fantasia" text: "BRUNO - b" crosses the separator and
  // finds bruno alone; no match leaves a single placeholder row rather than an empty model.
  const std::vector<Caso> casos = {
      {"", {"ana - Alfa Ltda", "bruno - Beta", "carla - ALFACE"}},
      {"alf", {"ana - Alfa Ltda", "carla - ALFACE"}},
      {"BRUNO - b", {"bruno - Beta"}},
      {"zzz", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    d->pesquisa()->clear();
    QTest::keyClicks(d->pesquisa(), QString::fromUtf8(c.texto));
    QStringList nomes;
    for (const Acesso& a : d->filtrados()) nomes << acessoItemAsString(a);
    EXPECT_EQ(nomes, c.nomes);
    if (c.nomes.isEmpty()) {
      ASSERT_EQ(d->lista()->model()->rowCount(), 1);
      EXPECT_EQ(d->lista()->model()->index(0, 0).data().toString(), "Nenhum acesso encontrado.");
    } else {
      EXPECT_EQ(d->lista()->model()->rowCount(), c.nomes.size());
    }
  }

  // A click on an entry of the filtered list picks that access and refreshes its credential.
  d->pesquisa()->clear();
  QTest::keyClicks(d->pesquisa(), QStringLiteral("alface"));
  ASSERT_EQ(d->lista()->model()->rowCount(), 1);
  // The click goes to the viewport at the centre of the only row's rectangle, where the list view
  // receives mouse presses.
  const QRect r = d->lista()->visualRect(d->lista()->model()->index(0, 0));
  QTest::mouseClick(d->lista()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_FALSE(d->popup()->isVisible());
  ASSERT_TRUE(estado()->acesso().has_value());
  EXPECT_EQ(estado()->acesso()->id, "3");
  EXPECT_EQ(d->textoAtual()->text(), "carla - ALFACE");
  drenar();
  // After draining, the credential hook has run once, with the picked access exactly as it was
  // stored.
  ASSERT_EQ(registro().credenciaisAtualizadas.size(), 1);
  EXPECT_EQ(registro().credenciaisAtualizadas.at(0), acessos.at(2));

  // The open list marks the selected entry; a reopened list starts with an empty search.
  d->abrir();
  EXPECT_EQ(d->pesquisa()->text(), "");
  ASSERT_EQ(d->lista()->model()->rowCount(), 3);
  // The reopened list is unfiltered again, so index 2 is carla, the access picked above.
  EXPECT_TRUE(d->lista()->model()->index(2, 0).data(ModeloEntradas::kSelecionadoRole).toBool());
  EXPECT_FALSE(d->lista()->model()->index(0, 0).data(ModeloEntradas::kSelecionadoRole).toBool());

  // A failed credential update reaches the error hook; the new selection stays.
  registro().falharCredencial = true;
  d->escolher(1);
  drenar();
  EXPECT_EQ(estado()->acesso()->id, "2");
  EXPECT_EQ(registro().erros, QStringList{"Erro ao atualizar credencial"});
}

// The link-quality worker notifies about once a second: an open list that the user scrolled and
// points into stays as it is until the accesses or the selection change.
TEST_F(TelaAcessos, ListaAbertaSoSeRefazQuandoAcessosOuSelecaoMudam) {
  QList<Acesso> acessos;
  // Twelve accesses, more than the list's height shows, so it can be scrolled.
  for (int i = 1; i <= 12; ++i) {
    acessos << acesso(QString::number(i), QStringLiteral("usuario%1").arg(i), QStringLiteral("Cliente %1").arg(i), 0);
  }
  abrir(acessos);
  DropdownAcessoWidget* d = tela()->dropdown();
  d->abrir();
  ASSERT_TRUE(d->popup()->isVisible());
  QScrollBar* barra = d->lista()->verticalScrollBar();
  ASSERT_GT(barra->maximum(), 0) << "twelve entries must not fit the list's height";
  barra->setValue(barra->maximum());
  const int rolagem = barra->value();
  const QPoint ponteiro = d->lista()->viewport()->rect().center();
  // The pointer rests over the viewport's centre so the row under it can be checked again after
  // each notification.
  QTest::mouseMove(d->lista()->viewport(), ponteiro);
  const int linha = d->lista()->indexAt(ponteiro).row();
  // Scrolled to the end, the centre row lies past the sixth, which shows the scroll took effect.
  ASSERT_GT(linha, 6);
  // A rebuild of the entries would reset the model; the spy counts such resets.
  QSignalSpy refeitas(d->lista()->model(), &QAbstractItemModel::modelReset);

  for (int i = 0; i < 3; ++i) {
    // Notifications with the same accesses and selection, as the periodic worker sends them.
    Q_EMIT estado()->changed();
    drenar();
  }
  EXPECT_TRUE(d->popup()->isVisible());
  EXPECT_EQ(barra->value(), rolagem);
  EXPECT_EQ(d->lista()->indexAt(ponteiro).row(), linha);
  EXPECT_EQ(refeitas.count(), 0) << "the entries were built again";

  // Another selection marks its entry anew; the scroll stays.
  estado()->selectAcess(acessos.at(linha));
  drenar();
  ASSERT_TRUE(d->popup()->isVisible());
  EXPECT_EQ(barra->value(), rolagem);
  EXPECT_TRUE(d->lista()->model()->index(linha, 0).data(ModeloEntradas::kSelecionadoRole).toBool());
  EXPECT_FALSE(d->lista()->model()->index(0, 0).data(ModeloEntradas::kSelecionadoRole).toBool());

  // A changed list of accesses is shown, scrolled as far as it can be toward where it was.
  dados->acessos = acessos.mid(0, 11);
  aguardar(estado()->getAcess());
  drenar();
  ASSERT_TRUE(d->popup()->isVisible());
  EXPECT_EQ(d->lista()->model()->rowCount(), 11);
  EXPECT_EQ(barra->value(), std::min(rolagem, barra->maximum()));
  EXPECT_GT(barra->value(), 0);

  // A click where the pointer is picks the access shown there.
  const int sob = d->lista()->indexAt(ponteiro).row();
  ASSERT_GE(sob, 0);
  QTest::mouseClick(d->lista()->viewport(), Qt::LeftButton, {}, ponteiro);
  ASSERT_TRUE(estado()->acesso().has_value());
  EXPECT_EQ(estado()->acesso()->id, acessos.at(sob).id);
}

TEST_F(TelaAcessos, TecnologiaEscolheOLancador) {
  struct Caso {
    const char* nome;
    std::optional<int> tecnologia;
    bool rdp;
  };
  // Only tecnologia 0 goes to the RDP hook; 1, 7 and an absent value all go to quorix together
  // with the access's credentials.
  const std::vector<Caso> casos = {{"zero", 0, true}, {"um", 1, false}, {"sete", 7, false}, {"ausente", std::nullopt, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // SetUp runs once for the whole test, so each case clears the record itself.
    registro() = Registro{};
    const Acesso a = acesso("1", "ana", "Alfa", c.tecnologia);
    abrir({a});
    ASSERT_EQ(cartoes().size(), 2);
    // The second card is "Estoque", the second default application.
    QTest::mouseClick(cartoes().at(1), Qt::LeftButton);
    drenar();
    if (c.rdp) {
      EXPECT_EQ(registro().rdp, QStringList{"Estoque"});
      EXPECT_TRUE(registro().quorix.isEmpty());
    } else {
      EXPECT_TRUE(registro().rdp.isEmpty());
      EXPECT_EQ(registro().quorix, QStringList{"Estoque"});
      ASSERT_EQ(registro().credenciaisQuorix.size(), 1);
      EXPECT_EQ(registro().credenciaisQuorix.at(0), a.credenciais);
    }
    // The root of this case is dropped and drained before the next case opens its own.
    raiz.reset();
    drenar();
  }
}

TEST_F(TelaAcessos, UmLancamentoPorToqueEnquantoOSpinnerGira) {
  abrir({acesso("1", "ana", "Alfa", 0)});
  ASSERT_EQ(cartoes().size(), 2);
  // Three quick taps: only the first launches, and while its spinner runs the guard blocks taps on
  // the other card too.
  QTest::mouseClick(cartoes().at(0), Qt::LeftButton);
  QTest::mouseClick(cartoes().at(1), Qt::LeftButton);
  QTest::mouseClick(cartoes().at(0), Qt::LeftButton);
  EXPECT_EQ(registro().rdp, QStringList{"Financeiro"});
  EXPECT_TRUE(cartoes().at(0)->iniciando());
  EXPECT_FALSE(cartoes().at(1)->iniciando());
  // While launching, the card's name gives its place to the spinner.
  EXPECT_FALSE(cartoes().at(0)->nome()->isVisible());

  // A notification of the state in the meantime keeps the spinner and the guard.
  Q_EMIT estado()->changed();
  EXPECT_TRUE(cartoes().at(0)->iniciando());
  QTest::mouseClick(cartoes().at(1), Qt::LeftButton);
  EXPECT_EQ(registro().rdp, QStringList{"Financeiro"});

  // The spinner goes after its second whatever the launch does; then a tap starts again.
  ASSERT_TRUE(esperarAte([&] { return !cartoes().at(0)->iniciando(); }, 3000));
  EXPECT_TRUE(cartoes().at(0)->nome()->isVisible());
  // With the spinner gone, a tap on the other card launches it and adds its name after the first.
  QTest::mouseClick(cartoes().at(1), Qt::LeftButton);
  EXPECT_EQ(registro().rdp, (QStringList{"Financeiro", "Estoque"}));
}

// A long list is built one page at a time: what is laid out is what can be seen. A card of a
// later page starts its own application.
TEST_F(TelaAcessos, MuitosAplicativosEmPaginasDeCartoes) {
  // With 2k + 5 applications for k cards per page there are three pages: two full ones and a last
  // one of five.
  constexpr int kPorPagina = AplicativosAcessosWidget::kCartoesPorPagina;
  QList<Aplicacao> apps;
  for (int i = 0; i < 2 * kPorPagina + 5; ++i) apps << aplicacao(QStringLiteral("App %1").arg(i));
  abrir({acesso("1", "ana", "Alfa", 0, apps)});
  AplicativosAcessosWidget* w = tela()->aplicativos();
  ASSERT_EQ(w->paginas(), 3);
  EXPECT_TRUE(w->linhaPaginas()->isVisible());
  struct Pagina {
    int numero;
    int cartoes;
    QString texto;
    bool anterior;
    bool proximos;
  };
  // The text reads "first–last of total": for the last page that runs from 2k + 1 to the total,
  // which is 2k + 5.
  const Pagina esperadas[] = {
      {0, kPorPagina, QStringLiteral("1–%1 de %2").arg(kPorPagina).arg(apps.size()), false, true},
      {1, kPorPagina, QStringLiteral("%1–%2 de %3").arg(kPorPagina + 1).arg(2 * kPorPagina).arg(apps.size()), true, true},
      {2, 5, QStringLiteral("%1–%2 de %3").arg(2 * kPorPagina + 1).arg(apps.size()).arg(apps.size()), true, false},
  };
  for (const Pagina& p : esperadas) {
    SCOPED_TRACE(p.numero);
    // Each later page is reached with the next button, once per row of the table.
    if (p.numero > 0) QTest::mouseClick(w->botaoProximos(), Qt::LeftButton);
    drenar();
    EXPECT_EQ(w->pagina(), p.numero);
    ASSERT_EQ(cartoes().size(), p.cartoes);
    // Page n starts at application n·k, so its first card is "App n·k".
    EXPECT_EQ(cartoes().first()->nome()->nome(), QStringLiteral("App %1").arg(p.numero * kPorPagina));
    EXPECT_EQ(w->textoPaginas()->text(), p.texto);
    EXPECT_EQ(w->botaoAnterior()->isEnabled(), p.anterior);
    EXPECT_EQ(w->botaoProximos()->isEnabled(), p.proximos);
  }
  // The last page starts at "App 2k", so its third card is "App 2k+2", and a tap launches that
  // one.
  QTest::mouseClick(cartoes().at(2), Qt::LeftButton);
  EXPECT_EQ(registro().rdp, QStringList{QStringLiteral("App %1").arg(2 * kPorPagina + 2)});

  // The same list notified again keeps the page; another list starts at its first.
  Q_EMIT estado()->changed();
  drenar();
  EXPECT_EQ(w->pagina(), 2);
  QTest::mouseClick(w->botaoAnterior(), Qt::LeftButton);
  EXPECT_EQ(w->pagina(), 1);
  // A new list of three applications goes back to page 0 and, fitting one page, hides the paging
  // row.
  w->mostrar(apps.mid(0, 3));
  EXPECT_EQ(w->pagina(), 0);
  EXPECT_EQ(cartoes().size(), 3);
  EXPECT_FALSE(w->linhaPaginas()->isVisible());
}

TEST_F(TelaAcessos, FalhaDoLancamentoVaiAoGanchoDeErros) {
  registro().falharLancamento = true;
  // An absent tecnologia goes to quorix, so the failure text is the quorix hook's.
  abrir({acesso("1", "ana", "Alfa", std::nullopt)});
  QTest::mouseClick(cartoes().at(0), Qt::LeftButton);
  drenar();
  EXPECT_EQ(registro().erros, QStringList{"Erro ao executar Quorix"});
  // A failed launch leaves the navigation as it was.
  EXPECT_EQ(nav->nomes(), QStringList{"/acessos"});
}

TEST_F(TelaAcessos, CartoesNomesEImagens) {
  const QString longo = QStringLiteral(
      "Sistema de Gestão Empresarial Integrada com Módulos de Contabilidade Fiscal e Folha de Pagamento");
  // An SVG whose image element points at a file outside the document.
  const QString svgExterno = base64(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">)"
      R"(<image width="10" height="10" xlink:href="file:///etc/passwd"/></svg>)");
  // Four icon cases on one access: a valid SVG, text that is not base64 under a very long name,
  // base64 that is not SVG, and an SVG reaching a file; the second access has no applications.
  abrir({acesso("1", "ana", "Alfa", 0,
                {aplicacao("ERP", base64(kSvgValido)), aplicacao(longo, QStringLiteral("não é base64!")),
                 aplicacao("Texto", base64("isto não é svg")), aplicacao("Externo", svgExterno)}),
         acesso("2", "bruno", "Beta", 0, {})});
  ASSERT_EQ(cartoes().size(), 4);

  CartaoAplicativoWidget* erp = cartoes().at(0);
  EXPECT_EQ(erp->nome()->linhas(), 1);
  EXPECT_EQ(erp->nome()->linhasDesenhadas(), QStringList{"ERP"});
  EXPECT_EQ(dicaMostrada(erp).toStdString(), "ERP");
  EXPECT_EQ(erp->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_FALSE(erp->icone()->pixmap().isNull());
  // The 10×10 source is drawn at 70×70 logical pixels, so its centre pixel is (35, 35).
  EXPECT_EQ(erp->icone()->pixmap().deviceIndependentSize().toSize(), QSize(70, 70));
  EXPECT_EQ(erp->icone()->pixmap().toImage().pixelColor(35, 35), QColor(0x04, 0x98, 0x70));

  CartaoAplicativoWidget* grande = cartoes().at(1);
  EXPECT_EQ(dicaMostrada(grande), longo);
  // The long name wraps to four lines; the last one ends in an ellipsis, U+2026, and the first is
  // a prefix of the name.
  EXPECT_EQ(grande->nome()->linhas(), 4);
  const QStringList linhas = grande->nome()->linhasDesenhadas();
  ASSERT_EQ(linhas.size(), 4);
  EXPECT_TRUE(linhas.last().endsWith(QChar(0x2026)));
  EXPECT_TRUE(longo.startsWith(linhas.first()));
  // Cards line up: one line or four, the name takes the same height.
  EXPECT_EQ(grande->height(), erp->height());

  // Undecodable, not SVG, or reaching outside itself: an empty space of the same size.
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(cartoes().at(i)->icone()->pixmap().isNull());
    EXPECT_EQ(cartoes().at(i)->icone()->size(), QSize(70, 70));
  }

  // The grid puts as many cards in a row as fit, and follows the window's width.
  auto linhasDaGrade = [&] {
    QSet<int> ys;
    for (auto* c : cartoes()) ys.insert(c->y());
    return ys.size();
  };
  EXPECT_EQ(linhasDaGrade(), 1);
  // A narrower window fits fewer cards in a row, so the four cards wrap to more rows.
  raiz->resize(600, 750);
  drenar();
  EXPECT_GT(linhasDaGrade(), 1);

  // An access without applications.
  estado()->selectAcess(estado()->acessos().at(1));
  EXPECT_TRUE(cartoes().isEmpty());
  EXPECT_TRUE(tela()->aplicativos()->vazio()->isVisible());
  EXPECT_EQ(tela()->aplicativos()->vazio()->text(), "Nenhum aplicativo registrado.");
}

// Names come from the service: a tooltip shows them as typed, never as markup, and each card is
// named for assistive technology.
TEST_F(TelaAcessos, NomeDoServicoNaDicaComoTextoENoCartaoAcessivel) {
  // Names with markup tags, an image, a link, a bare "<" and runs of spaces, each of which must
  // come back exactly as given.
  const QStringList nomes = {
      QStringLiteral("Financeiro"),
      QStringLiteral("Estoque <b>Central</b>"),
      QStringLiteral("<img src=\"file:///etc/hostname\">Relatórios"),
      QStringLiteral("<a href=\"http://127.0.0.1:9/\">Vendas</a> 2 < 3"),
      QStringLiteral("Folha  de   Pagamento"),
  };
  QList<Aplicacao> apps;
  for (const QString& n : nomes) apps << aplicacao(n);
  abrir({acesso("1", "ana", "Alfa", 0, apps)});
  ASSERT_EQ(cartoes().size(), nomes.size());
  // Compared as std::string so that a failure prints both texts readably.
  for (int i = 0; i < nomes.size(); ++i) {
    SCOPED_TRACE(nomes.at(i).toStdString());
    EXPECT_EQ(dicaMostrada(cartoes().at(i)).toStdString(), nomes.at(i).toStdString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(cartoes().at(i));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), nomes.at(i).toStdString());
  }
  // No tooltip is left showing for the tests that follow.
  QToolTip::hideText();
}

TEST(TextoMultilinha, UmaLinhaEm100PixelsA14) {
  struct Caso {
    const char* texto;
    bool multilinha;
  };
  // Short names fit one line; "Contabilidade Fiscal" and thirty A's do not, and the empty text
  // counts as one line.
  const std::vector<Caso> casos = {
      {"", false},
      {"ERP", false},
      {"Financeiro", false},
      {"Contabilidade Fiscal", true},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(AplicativosAcessosWidget::verificaTextoMultilinha(QString::fromUtf8(c.texto)), c.multilinha);
  }
}

TEST(IconeDoServico, SoSvgAutocontido) {
  const QSize t(70, 70);
  EXPECT_FALSE(AplicativosAcessosWidget::imagemIcone(base64(kSvgValido), t).isNull());
  // A use element that points to an id inside the same document stays accepted; only references
  // out of the document are refused.
  const QByteArray dataUri =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><rect id="r" width="5" height="5"/></defs><use xlink:href="#r"/></svg>)";
  EXPECT_FALSE(AplicativosAcessosWidget::imagemIcone(base64(dataUri), t).isNull());
  // Refused: no bytes, a cut tag, a DOCTYPE entity naming a file, an image over http and an image
  // by absolute path.
  const std::vector<QByteArray> recusados = {
      "",
      "<svg",
      R"(<!DOCTYPE svg [<!ENTITY e SYSTEM "file:///etc/passwd">]><svg xmlns="http://www.w3.org/2000/svg">&e;</svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="http://127.0.0.1/x.png" width="5" height="5"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="/tmp/x.png" width="5" height="5"/></svg>)",
  };
  for (const QByteArray& svg : recusados) {
    SCOPED_TRACE(svg.toStdString());
    EXPECT_TRUE(AplicativosAcessosWidget::imagemIcone(base64(svg), t).isNull());
  }
  // Text twice kTamanhoMaximoIcone long is refused for its length alone; every character is an
  // "A".
  EXPECT_TRUE(AplicativosAcessosWidget::imagemIcone(QString(AplicativosAcessosWidget::kTamanhoMaximoIcone * 2, QLatin1Char('A')), t).isNull());
}

}  // namespace
