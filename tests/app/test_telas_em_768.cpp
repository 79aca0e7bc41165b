// The screens at the working size of a 1366 x 768 screen (the window is 1000 x 718 there) under
// the app's own theme: scroll bars that can be seen, no control out of reach, and every control
// that can be pressed or picked named for assistive technology (open drop-down lists too).
#include <QAbstractButton>
#include <QAccessible>
#include <cmath>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "fake_probe.h"
#include "memory_secure_store.h"
#include "platform/system_inventory.h"
#include "scoped_env.h"
#include "telas_com_tema.h"
#include "ui_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/diagnostico/disclaimer_diagnostico_view.h"
#include "views/dialogs/erro_validar_acesso_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/form.h"
#include "widget/step_by_step/step_by_step_wizard_widget.h"
#include "widget/tema.h"

using namespace teste_ui;

namespace {

// Relative luminance and contrast ratio as WCAG defines them.
double luminancia(const QColor& c) {
  auto canal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
}
double contraste(const QColor& a, const QColor& b) {
  const double la = luminancia(a), lb = luminancia(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ComTema, BarraDeRolagemVisivelNasCoresDoTema) {
  // A scroll area on the screens' navy (the sidebar) and on their light surface.
  for (const QColor& fundo : {Tema::primaria(), Tema::superficie()}) {
    SCOPED_TRACE(fundo.name().toStdString());
    QWidget janela;
    janela.setObjectName(QStringLiteral("fundo"));
    janela.setAttribute(Qt::WA_StyledBackground, true);
    janela.setStyleSheet(QStringLiteral("#fundo { background: %1; }").arg(fundo.name()));
    auto* coluna = new QVBoxLayout(&janela);
    auto* area = new QScrollArea(&janela);
    auto* conteudo = new QWidget;
    conteudo->setFixedSize(150, 2000);
    area->setWidget(conteudo);
    coluna->addWidget(area);
    janela.resize(200, 300);
    janela.show();
    drenar();
    QScrollBar* barra = area->verticalScrollBar();
    ASSERT_TRUE(barra->isVisible());
    const QImage img = barra->grab().toImage();
    // The handle is at the top (value 0) and short: its middle, then the track near the bottom.
    const QColor alca = img.pixelColor(img.width() / 2, 12);
    const QColor trilho = img.pixelColor(img.width() / 2, img.height() - 12);
    EXPECT_GE(contraste(alca, trilho), 3.0) << alca.name().toStdString() << " on " << trilho.name().toStdString();
    EXPECT_EQ(alca, Tema::primaria());
    EXPECT_GE(contraste(trilho, Tema::primaria()), 3.0) << "the track disappears on the navy";
  }
}

TEST_F(ComTema, RevisaoDoNovoAcessoMostraOsBotoesSemRolar) {
  raiz = raizEm(new WidgetUpdateRoute, QStringLiteral("/novo-acesso"));
  raiz->resize(janela);
  drenar();
  auto* w = raiz->navigator()->topo()->findChild<StepByStepWizardWidget*>();
  ASSERT_NE(w, nullptr);
  int revisao = -1;
  for (int i = 0; i < w->steps().size(); ++i) {
    if (w->steps().at(i).isReview) revisao = i;
  }
  ASSERT_GE(revisao, 0);
  w->mostrarEtapa(revisao);
  drenar();
  // Also with every field's error shown under it (nothing typed), the tallest the step gets.
  for (bool comErros : {false, true}) {
    SCOPED_TRACE(comErros ? "com erros" : "preenchida");
    if (comErros) {
      ASSERT_NE(w->form(), nullptr);
      EXPECT_FALSE(w->form()->validate());
      drenar();
    }
    for (QWidget* botao : {static_cast<QWidget*>(w->botaoPrincipal()), static_cast<QWidget*>(w->botaoVoltar())}) {
      ASSERT_NE(botao, nullptr);
      ASSERT_TRUE(botao->isVisible());
      EXPECT_EQ(parteVisivel(botao), botao->rect()) << "a button of the review step is out of sight";
      const QRect naJanela(botao->mapTo(raiz.get(), QPoint(0, 0)), botao->size());
      EXPECT_TRUE(raiz->rect().contains(naJanela));
    }
  }
}

// Every control of a screen either shows whole or sits in a scroll area that can bring it in.
TEST_F(ComTema, CadaTelaAlcancaTodosOsSeusControles) {
  for (const QString& rota : kRotas) {
    SCOPED_TRACE(rota.toStdString());
    QWidget* pagina = abrir(rota);
    ASSERT_NE(pagina, nullptr);
    const auto botoes = pagina->findChildren<QAbstractButton*>();
    EXPECT_FALSE(botoes.isEmpty());
    for (QAbstractButton* b : botoes) {
      if (!b->isVisible()) continue;
      if (parteVisivel(b) == b->rect()) continue;
      bool rolavel = false;
      for (QWidget* p = b->parentWidget(); p != nullptr && !rolavel; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
          rolavel = area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible();
        }
      }
      EXPECT_TRUE(rolavel) << "out of reach: " << b->objectName().toStdString() << " " << b->text().toStdString();
    }
    fechar();
  }
}

// ---- names for assistive technology ----

bool pressionavel(QAccessible::Role papel) {
  switch (papel) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonMenu:
    case QAccessible::Link:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
      return true;
    default:
      return false;
  }
}

struct Arvore {
  QStringList semNome;  // pressable or pickable controls without a name
  QStringList nomes;    // names of every pressable or pickable control
};

// Walks the accessibility tree under `i` as a screen reader does, shown controls only.
void percorrer(QAccessibleInterface* i, Arvore& a, const QString& caminho = {}, int nivel = 0) {
  if (i == nullptr || !i->isValid() || nivel > 60 || i->state().invisible) return;
  const QString aqui = caminho + QStringLiteral("/") +
                       (i->object() != nullptr ? QString::fromLatin1(i->object()->metaObject()->className()) +
                                                     QStringLiteral("#") + i->object()->objectName()
                                               : QStringLiteral("item"));
  if (pressionavel(i->role())) {
    const QString nome = i->text(QAccessible::Name).trimmed();
    if (nome.isEmpty()) a.semNome << aqui;
    a.nomes << nome;
  }
  for (int c = 0; c < i->childCount(); ++c) percorrer(i->child(c), a, aqui, nivel + 1);
}

Arvore arvoreDe(QWidget* w) {
  Arvore a;
  percorrer(QAccessible::queryAccessibleInterface(w), a);
  return a;
}

TEST_F(ComTema, CadaControleDeCadaTelaTemNomeAcessivel) {
  for (const QString& rota : kRotas) {
    SCOPED_TRACE(rota.toStdString());
    ASSERT_NE(abrir(rota), nullptr);
    const Arvore a = arvoreDe(raiz.get());
    EXPECT_FALSE(a.nomes.isEmpty());
    EXPECT_TRUE(a.semNome.isEmpty()) << a.semNome.join(QLatin1Char('\n')).toStdString();
    fechar();
  }
}

TEST_F(ComTema, DialogoDeValidacaoNomeiaSeusBotoes) {
  ErroValidarAcessoWidget dialogo([](bool) -> QCoro::Task<void> { co_return; }, QStringLiteral("Falhou"));
  dialogo.show();
  drenar();
  const Arvore a = arvoreDe(&dialogo);
  EXPECT_TRUE(a.semNome.isEmpty()) << a.semNome.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(a.nomes.contains(QStringLiteral("Tentar novamente"))) << a.nomes.join(QLatin1Char('|')).toStdString();
}

// An open list is a window of its own: its entries must still hang under the control that opened
// it, each named by its text.
TEST_F(ComTema, EntradasDasListasAbertasEstaoNaArvoreComSeusTextos) {
  Acesso outro = umAcesso();
  outro.id = QStringLiteral("2");
  outro.fantasia = QStringLiteral("Outra Empresa");
  struct Caso {
    const char* rota;
    std::function<void(QWidget*)> abrir;
    QString entrada;
  };
  const Caso casos[] = {
      {"/acessos", [](QWidget* p) { p->findChild<DropdownAcessoWidget*>()->abrir(); },
       acessoItemAsString(outro)},
      {"/diagnostico/disclaimer", [](QWidget* p) { p->findChild<DisclaimerDiagnosticoView*>()->dropdown()->abrir(); },
       acessoItemAsString(outro)},
      {"/diagnostico", [](QWidget* p) { p->findChild<DiagnosticoView*>()->duracao()->abrir(); }, QString()},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rota);
    QWidget* pagina = abrir(QString::fromLatin1(c.rota), {umAcesso(), outro});
    ASSERT_NE(pagina, nullptr);
    const int antes = static_cast<int>(arvoreDe(raiz.get()).nomes.size());
    c.abrir(pagina);
    drenar();
    const Arvore a = arvoreDe(raiz.get());
    EXPECT_GT(a.nomes.size(), antes) << "the open list's entries are not on the tree";
    if (!c.entrada.isEmpty()) {
      EXPECT_TRUE(a.nomes.contains(c.entrada)) << a.nomes.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(a.semNome.isEmpty()) << a.semNome.join(QLatin1Char('\n')).toStdString();
    fechar();
  }
}

}  // namespace
