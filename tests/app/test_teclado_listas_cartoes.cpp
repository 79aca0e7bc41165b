// The drop-downs and the application cards used from the keyboard alone, on real widgets
// (offscreen): the keys of a closed and of an open list, where the focus goes, what assistive
// technology finds of a closed list, the scroll bar of a short list; the cards' keys, arrows
// and press action. And the focus ring: each kind of control looks different focused.
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "infra/async.h"
#include "ui_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/cloud_norvale.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/text_controller.h"
#include "widget/tema.h"

using namespace teste_ui;

namespace {

QStringList linhas(int n) {
  QStringList l;
  l.reserve(n);
  for (int i = 0; i < n; ++i) l << QStringLiteral("Analista %1").arg(i);
  return l;
}

// A drop-down of `n` entries alone in a window, entry `selecionado` chosen; picks are recorded.
struct Dropdown {
  explicit Dropdown(int n, int selecionado = 0) {
    DropdownPesquisaWidget::Config c;
    c.hint = QStringLiteral("Clique para selecionar o analista");
    c.textos = linhas(n);
    c.selecionado = selecionado;
    c.onChanged = [this](int i) { escolhas << i; };
    janela.resize(500, 400);
    w = new DropdownPesquisaWidget(std::move(c), &janela);
    w->setGeometry(20, 20, 400, 80);
    janela.show();
    janela.activateWindow();
    w->campo()->setFocus();
    drenar();
  }
  void tecla(QWidget* alvo, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(alvo, k, m);
    drenar();
  }
  QWidget janela;
  DropdownPesquisaWidget* w;
  QList<int> escolhas;
};

// The rows of a list that assistive technology reads as on screen, and as focused.
struct Vistas {
  int mostradas = 0;
  int focadas = 0;
};
Vistas vistasDaLista(QWidget* lista) {
  Vistas v;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(lista);
  if (a == nullptr) return v;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* f = a->child(i);
    if (f == nullptr) continue;
    if (!f->state().invisible) ++v.mostradas;
    if (f->state().focused) ++v.focadas;
  }
  return v;
}

TEST(DropdownTeclado, FechadoCimaEBaixoTrocamAEscolhaSemAbrir) {
  Dropdown d(5, 1);
  d.tecla(d.w->campo(), Qt::Key_Down);
  d.tecla(d.w->campo(), Qt::Key_Down);
  d.tecla(d.w->campo(), Qt::Key_Up);
  EXPECT_EQ(d.escolhas, (QList<int>{2, 3, 2}));
  EXPECT_EQ(d.w->selecionado(), 2);
  EXPECT_EQ(d.w->textoAtual()->text().toStdString(), "Analista 2");
  EXPECT_FALSE(d.w->popup()->isVisible());
  // At the ends nothing changes.
  Dropdown fim(2, 1);
  fim.tecla(fim.w->campo(), Qt::Key_Down);
  EXPECT_TRUE(fim.escolhas.isEmpty());
}

TEST(DropdownTeclado, AsTeclasDeAbrirDaoOFocoALinhaAtual) {
  const struct {
    const char* nome;
    Qt::Key tecla;
    Qt::KeyboardModifiers mod;
  } casos[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
               {"Return", Qt::Key_Return, Qt::NoModifier},
               {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
               {"F4", Qt::Key_F4, Qt::NoModifier},
               {"Alt+Down", Qt::Key_Down, Qt::AltModifier}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Dropdown d(6, 3);
    d.tecla(d.w->campo(), c.tecla, c.mod);
    ASSERT_TRUE(d.w->popup()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), d.w->lista());
    EXPECT_EQ(d.w->lista()->currentIndex().row(), 3);
    EXPECT_TRUE(d.escolhas.isEmpty());
  }
}

TEST(DropdownTeclado, AbertoAsTeclasMovemReturnEscolheEscapeFechaEOFocoVolta) {
  const struct {
    const char* nome;
    QList<Qt::Key> teclas;
    std::optional<int> escolha;  // none: closed without a pick
  } casos[] = {{"Down Down Return", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 4},
               {"Up Return", {Qt::Key_Up, Qt::Key_Return}, 1},
               {"End Return", {Qt::Key_End, Qt::Key_Return}, 29},
               {"Home Enter", {Qt::Key_Home, Qt::Key_Enter}, 0},
               {"PageDown Return", {Qt::Key_PageDown, Qt::Key_Return}, std::nullopt},
               {"Down Escape", {Qt::Key_Down, Qt::Key_Escape}, std::nullopt}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Dropdown d(30, 2);
    d.tecla(d.w->campo(), Qt::Key_Space);
    ASSERT_TRUE(d.w->popup()->isVisible());
    for (Qt::Key k : c.teclas) d.tecla(QApplication::focusWidget(), k);
    EXPECT_FALSE(d.w->popup()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), d.w->campo());
    if (c.escolha) {
      EXPECT_EQ(d.escolhas, QList<int>{*c.escolha});
    } else if (QString::fromLatin1(c.nome).contains(QLatin1String("Escape"))) {
      EXPECT_TRUE(d.escolhas.isEmpty());
      EXPECT_EQ(d.w->selecionado(), 2);
    } else {
      // A page down moves past the first screenful of rows.
      ASSERT_EQ(d.escolhas.size(), 1);
      EXPECT_GT(d.escolhas.first(), 5);
    }
  }
}

TEST(DropdownTeclado, ListaDe120MilVaiAoFimEEscolhePeloTeclado) {
  Dropdown d(120000, -1);
  d.tecla(d.w->campo(), Qt::Key_F4);
  ASSERT_TRUE(d.w->popup()->isVisible());
  // Nothing chosen yet: the first row is the keyboard's.
  EXPECT_EQ(d.w->lista()->currentIndex().row(), 0);
  d.tecla(d.w->lista(), Qt::Key_End);
  EXPECT_EQ(d.w->lista()->currentIndex().row(), 119999);
  d.tecla(d.w->lista(), Qt::Key_Up);
  d.tecla(d.w->lista(), Qt::Key_Return);
  EXPECT_EQ(d.escolhas, QList<int>{119998});
  EXPECT_EQ(d.w->textoAtual()->text().toStdString(), "Analista 119998");
  EXPECT_EQ(QApplication::focusWidget(), d.w->campo());
}

TEST(DropdownTeclado, ListaFechadaNaoDeixaLinhasVistasNemFocadas) {
  Dropdown d(3, 1);
  d.tecla(d.w->campo(), Qt::Key_Space);
  ASSERT_TRUE(d.w->popup()->isVisible());
  const Vistas aberta = vistasDaLista(d.w->lista());
  EXPECT_EQ(aberta.mostradas, 3);
  EXPECT_EQ(aberta.focadas, 1);
  d.w->escolher(0);
  drenar();
  ASSERT_FALSE(d.w->popup()->isVisible());
  const Vistas fechada = vistasDaLista(d.w->lista());
  EXPECT_EQ(fechada.mostradas, 0);
  EXPECT_EQ(fechada.focadas, 0);
}

TEST(DropdownTeclado, ListaCurtaSemBarraDeRolagemLongaComBarraNoLimite) {
  for (int n : {1, 2, 7}) {
    SCOPED_TRACE(n);
    Dropdown d(n);
    d.w->abrir();
    drenar();
    EXPECT_FALSE(d.w->lista()->verticalScrollBar()->isVisible());
    EXPECT_EQ(d.w->lista()->verticalScrollBar()->maximum(), 0);
  }
  Dropdown longa(40);
  longa.w->abrir();
  drenar();
  EXPECT_EQ(longa.w->popup()->height(), DropdownPesquisaWidget::kAlturaMaximaLista);
  EXPECT_TRUE(longa.w->lista()->verticalScrollBar()->isVisible());
}

// ---- the accesses screen: its drop-down with a search, and the cards ----

Aplicacao app(const QString& nome) {
  Aplicacao a;
  a.nome = nome;
  a.conexao = QStringLiteral("full address:s:127.0.0.1");
  return a;
}

Acesso acessoDe(const QString& id, const QString& usuario, int apps) {
  Acesso a = umAcesso();
  a.id = id;
  a.nomeUsuario = usuario;
  a.fantasia = QStringLiteral("Cliente ") + id;
  a.tecnologia = 0;
  QList<Aplicacao> l;
  for (int i = 0; i < apps; ++i) l << app(QStringLiteral("App %1").arg(i));
  a.aplicacoes = l;
  return a;
}

class TecladoAcessos : public ::testing::Test {
 protected:
  void SetUp() override {
    AcessosView::Servicos s;
    s.rdp = [this](Aplicacao a) -> QCoro::Task<void> {
      iniciados << a.nome.value_or(QString());
      co_return;
    };
    s.atualizarCredencial = [](Acesso) -> QCoro::Task<void> { co_return; };
    AcessosView::definirServicos(s);
    acessos = {acessoDe("1", "ana", 7), acessoDe("2", "bruno", 2), acessoDe("3", "carla", 1)};
    WidgetUpdateRoute* estado = estadoCom(acessos, &dados);
    estado->selectAcess(acessos.at(0));
    raiz = raizEm(estado, QStringLiteral("/acessos"));
    raiz->resize(1000, 750);
    raiz->show();
    raiz->activateWindow();
    drenar();
    tela = raiz->navigator()->topo()->findChild<AcessosView*>();
    ASSERT_NE(tela, nullptr);
  }
  void TearDown() override {
    raiz.reset();
    drenar();
    AcessosView::definirServicos({});
  }
  void tecla(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, m);
    drenar();
  }
  QString selecionado() const { return raiz->estado()->acesso()->nomeUsuario.value_or(QString()); }

  QList<Acesso> acessos;
  std::shared_ptr<ConexaoCloudUpdate> dados;
  std::unique_ptr<CloudNorvale> raiz;
  AcessosView* tela = nullptr;
  QStringList iniciados;
};

TEST_F(TecladoAcessos, TrocarAcessoPeloTecladoComPesquisa) {
  DropdownAcessoWidget* d = tela->dropdown();
  d->campo()->setFocus();
  drenar();
  // Closed: Down picks the next access.
  tecla(Qt::Key_Down);
  EXPECT_EQ(selecionado().toStdString(), "bruno");
  EXPECT_FALSE(d->popup()->isVisible());
  tecla(Qt::Key_Up);
  EXPECT_EQ(selecionado().toStdString(), "ana");

  // Opened from "Trocar acesso" too: the list has the focus on the selected row.
  d->botaoTrocar()->setFocus();
  tecla(Qt::Key_Space);
  ASSERT_TRUE(d->popup()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), d->lista());
  EXPECT_EQ(d->lista()->currentIndex().row(), 0);
  tecla(Qt::Key_Escape);
  EXPECT_FALSE(d->popup()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), d->campo());

  // Typed letters go on in the search; Down moves in what is left, Return picks.
  tecla(Qt::Key_Return);
  ASSERT_TRUE(d->popup()->isVisible());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("R"));
  drenar();
  EXPECT_EQ(d->pesquisa()->text().toStdString(), "R");
  EXPECT_EQ(d->filtrados().size(), 2);  // bRuno, caRla
  tecla(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), d->lista());
  tecla(Qt::Key_Down);
  tecla(Qt::Key_Return);
  EXPECT_FALSE(d->popup()->isVisible());
  EXPECT_EQ(selecionado().toStdString(), "carla");
  EXPECT_EQ(QApplication::focusWidget(), d->campo());

  // Return in the search picks the row left.
  tecla(Qt::Key_F4);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("bru"));
  drenar();
  tecla(Qt::Key_Return);
  EXPECT_EQ(selecionado().toStdString(), "bruno");
  EXPECT_EQ(QApplication::focusWidget(), d->campo());
}

TEST_F(TecladoAcessos, CartoesNaOrdemDoTabIniciamComReturnEEspacoESetasNaGrade) {
  const auto cartoes = tela->aplicativos()->cartoes();
  ASSERT_EQ(cartoes.size(), 7);
  for (auto* c : cartoes) ASSERT_TRUE(c->focusPolicy() & Qt::TabFocus);
  // Tab goes from one card to the next, in reading order.
  cartoes.first()->setFocus(Qt::TabFocusReason);
  drenar();
  for (int i = 1; i < cartoes.size(); ++i) {
    tecla(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), cartoes.at(i)) << "Tab from card " << i - 1;
  }
  tecla(Qt::Key_Return);
  EXPECT_EQ(iniciados, QStringList{QStringLiteral("App 6")});
  EXPECT_TRUE(cartoes.at(6)->iniciando());
  // Arrows: left, then up a row (the grid has as many columns as fit).
  tecla(Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), cartoes.at(5));
  tecla(Qt::Key_Home);
  EXPECT_EQ(QApplication::focusWidget(), cartoes.at(0));
  tecla(Qt::Key_Down);
  const int colunas = static_cast<int>(cartoes.indexOf(static_cast<CartaoAplicativoWidget*>(QApplication::focusWidget())));
  EXPECT_GT(colunas, 1);
  EXPECT_EQ(cartoes.at(colunas)->y(), cartoes.at(0)->y() + cartoes.at(0)->height() + 12);
  // After the spinner's second, Space starts the card with the focus.
  ASSERT_TRUE(esperarAte([&] { return !tela->aplicativos()->indiceIniciando(); }, 3000));
  tecla(Qt::Key_Space);
  EXPECT_EQ(iniciados.size(), 2);
  EXPECT_EQ(iniciados.last().toStdString(), QStringLiteral("App %1").arg(colunas).toStdString());
}

TEST_F(TecladoAcessos, CartaoOfereceAcaoDePressionarATecnologiaAssistiva) {
  auto* c = tela->aplicativos()->cartoes().at(2);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "App 2");
  // Its description is read as it stands: the tooltip's markup is not.
  EXPECT_EQ(a->text(QAccessible::Description).toStdString(), "App 2");
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_TRUE(a->state().focusable);
  QAccessibleActionInterface* acoes = a->actionInterface();
  ASSERT_NE(acoes, nullptr);
  ASSERT_TRUE(acoes->actionNames().contains(QAccessibleActionInterface::pressAction()));
  acoes->doAction(QAccessibleActionInterface::pressAction());
  drenar();
  EXPECT_EQ(iniciados, QStringList{QStringLiteral("App 2")});
}

TEST_F(TecladoAcessos, BotoesDePaginaSeguemOsCartoesNoTab) {
  QList<Aplicacao> muitos;
  for (int i = 0; i < AplicativosAcessosWidget::kCartoesPorPagina + 3; ++i) muitos << app(QStringLiteral("P%1").arg(i));
  auto* g = tela->aplicativos();
  g->mostrar(muitos);
  drenar();
  ASSERT_TRUE(g->botaoProximos()->isVisible());
  g->cartoes().last()->setFocus(Qt::TabFocusReason);
  drenar();
  tecla(Qt::Key_Tab);
  // "Anteriores" is disabled on the first page: Tab goes on to "Próximos".
  EXPECT_EQ(QApplication::focusWidget(), g->botaoProximos())
      << QApplication::focusWidget()->metaObject()->className() << " "
      << QApplication::focusWidget()->objectName().toStdString() << " "
      << QApplication::focusWidget()->accessibleName().toStdString();
  tecla(Qt::Key_Space);
  EXPECT_EQ(g->pagina(), 1);
  ASSERT_EQ(g->cartoes().size(), 3);
  // The new page opens at its top: on its first card, in view.
  EXPECT_EQ(QApplication::focusWidget(), g->cartoes().first());
  auto* rolagem = [&]() -> QScrollArea* {
    for (QWidget* w = g->parentWidget(); w != nullptr; w = w->parentWidget())
      if (auto* r = qobject_cast<QScrollArea*>(w)) return r;
    return nullptr;
  }();
  ASSERT_NE(rolagem, nullptr);
  const QRect noVisor(g->cartoes().first()->mapTo(rolagem->viewport(), QPoint(0, 0)), g->cartoes().first()->size());
  EXPECT_TRUE(rolagem->viewport()->rect().contains(noVisor)) << noVisor.y() << " in " << rolagem->viewport()->height();
  g->cartoes().first()->setFocus(Qt::TabFocusReason);
  tecla(Qt::Key_Backtab);
  // Back from the first card of the page: not into the page buttons.
  EXPECT_NE(QApplication::focusWidget(), g->botaoAnterior());
  EXPECT_NE(QApplication::focusWidget(), g->botaoProximos());
}

// ---- the focus ring ----

// Pixels that differ between two pictures of the same size.
int diferentes(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

// Pixels of the primary colour.
int primarios(const QImage& a) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) == (Tema::kPrimaria & 0xFFFFFF)) ++n;
  return n;
}

class AnelDeFocoVisivel : public TecladoAcessos {
 protected:
  void SetUp() override {
    Tema::aplicar(*qApp);
    TecladoAcessos::SetUp();
  }
  // The control drawn with the focus elsewhere and with it on the control: the picture of the
  // control's area in the window differs along its whole edge, in the primary colour.
  void verificar(QWidget* controle, QWidget* focado, const char* nome) {
    SCOPED_TRACE(nome);
    ASSERT_TRUE(controle->isVisible());
    QWidget* janela = controle->window();
    janela->activateWindow();
    QApplication::setActiveWindow(janela);
    const QRect area(controle->mapTo(janela, QPoint(0, 0)), controle->size());
    fora->setFocus(Qt::TabFocusReason);
    drenar();
    const QImage sem = janela->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    focado->setFocus(Qt::TabFocusReason);
    drenar();
    ASSERT_EQ(QApplication::focusWidget(), focado);
    const QImage com = janela->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const int perimetro = 2 * (area.width() + area.height());
    EXPECT_GE(diferentes(sem, com), perimetro) << "of " << area.width() << "x" << area.height();
    EXPECT_GE(primarios(com) - primarios(sem), perimetro);
  }
  QWidget* fora = nullptr;
};

TEST_F(AnelDeFocoVisivel, CadaControleMostraOFoco) {
  // A window of its own for the shared controls, on the light surface and green buttons.
  QWidget formulario;
  formulario.setStyleSheet(QStringLiteral("background: #E7EEF7;"));
  formulario.resize(600, 400);
  TextController texto;
  CampoTextoWidget::Config ct;
  ct.controller = &texto;
  ct.titulo = QStringLiteral("Nome");
  auto* campo = new CampoTextoWidget(std::move(ct), &formulario);
  campo->setGeometry(10, 10, 400, 90);
  auto* verde = new BotaoPadraoWidget(std::nullopt, [] {}, QStringLiteral("Avançar"), &formulario);
  verde->setGeometry(10, 120, 160, 44);
  DropdownPesquisaWidget::Config cd;
  cd.titulo = QStringLiteral("Duração");
  cd.textos = linhas(3);
  cd.selecionado = 0;
  auto* duracao = new DropdownPesquisaWidget(std::move(cd), &formulario);
  duracao->setGeometry(10, 180, 400, 80);
  auto* outro = new QLineEdit(&formulario);
  outro->setGeometry(10, 300, 100, 30);
  formulario.show();
  drenar();
  fora = outro;
  verificar(campo->findChild<QFrame*>(QStringLiteral("fundoCampo")), campo->lineEdit(), "text field");
  verificar(verde, verde, "green button");
  verificar(duracao->campo(), duracao->campo(), "drop-down");

  // The accesses screen.
  DropdownAcessoWidget* d = tela->dropdown();
  fora = tela->aplicativos()->cartoes().last();
  verificar(d->campo(), d->campo(), "access drop-down");
  verificar(d->botaoTrocar(), d->botaoTrocar(), "Trocar acesso");
  verificar(d->botaoNovo(), d->botaoNovo(), "Adicionar acesso");
  ASSERT_NE(d->botaoExcluir(), nullptr);
  verificar(d->botaoExcluir(), d->botaoExcluir(), "Excluir acesso");
  auto* cartao = tela->aplicativos()->cartoes().first();
  verificar(cartao, cartao, "application card");
}

TEST_F(AnelDeFocoVisivel, ALinhaDoTecladoNaListaAbertaEstaMarcada) {
  Dropdown d(4, 1);
  d.w->abrir();
  drenar();
  ListaEntradas* l = d.w->lista();
  const QRect linha2 = l->visualRect(l->modelo()->index(2));
  const QImage antes = l->viewport()->grab(linha2).toImage().convertToFormat(QImage::Format_RGB32);
  d.tecla(l, Qt::Key_Down);
  ASSERT_EQ(l->currentIndex().row(), 2);
  const QImage depois = l->viewport()->grab(linha2).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GE(primarios(depois) - primarios(antes), 2 * (linha2.width() + linha2.height()));
}

}  // namespace
