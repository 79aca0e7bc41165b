// The screens by keyboard alone, on real widgets (offscreen): where the focus starts on each
// screen and after each page change, the Tab order against the reading order, Return and
// Escape, with the fake web service and an in-memory secure store.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "memory_secure_store.h"
#include "service_test.h"
#include "telas_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/excluir_acesso_dialog.h"
#include "views/acessos/novo_acesso_view.h"
#include "views/dialogs/atualizando_acessos_dialog.h"
#include "views/senha/senha_entrar_view.h"
#include "views/suporte/suporte_view.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/layout/layout_widget.h"

using namespace teste_ui;

// Failures show the texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// What a screen reader calls the control: its accessible name, or the label of its text field.
QString nomeDe(QWidget* w) {
  if (w == nullptr) return QStringLiteral("(nada)");
  if (qobject_cast<QLineEdit*>(w) != nullptr) {
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
      if (auto* c = qobject_cast<CampoTextoWidget*>(p)) return QStringLiteral("campo ") + c->rotulo()->text();
  }
  QString nome;
  if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w)) nome = i->text(QAccessible::Name);
  if (nome.isEmpty()) nome = w->accessibleName();
  if (nome.isEmpty()) return QStringLiteral("<%1 sem nome>").arg(QString::fromLatin1(w->metaObject()->className()));
  return nome;
}

QWidget* foco() { return QApplication::focusWidget(); }
QString nomeDoFoco() { return nomeDe(foco()); }

void tecla(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QWidget* alvo = foco();
  if (alvo == nullptr) alvo = QApplication::activeWindow();
  ASSERT_NE(alvo, nullptr);
  QTest::keyClick(alvo, k, m);
  drenar();
}

// The Tab stops from the focused control round to it again (at most 40).
QStringList voltaDeTab() {
  QStringList nomes;
  QWidget* inicio = foco();
  nomes << nomeDe(inicio);
  for (int i = 0; i < 40; ++i) {
    tecla(Qt::Key_Tab);
    if (foco() == inicio) return nomes;
    nomes << nomeDoFoco();
  }
  nomes << QStringLiteral("(não voltou ao início)");
  return nomes;
}

// The round turned to start at `primeiro`, as a screen is read.
QStringList aPartirDe(QStringList volta, const QString& primeiro) {
  const qsizetype i = volta.indexOf(primeiro);
  if (i <= 0) return volta;
  return volta.mid(i) + volta.mid(0, i);
}

const QStringList kMoldura = {QStringLiteral("Acessos"),           QStringLiteral("Suporte"),
                              QStringLiteral("Diagnóstico"),       QStringLiteral("PIN"),
                              QStringLiteral("ATUALIZAR ACESSOS"), QStringLiteral("Minimizar"),
                              QStringLiteral("Fechar")};

class TesteTeclado : public fake::ServiceTest {
 public:
  void SetUp() override {
    SecureStore::definirPadrao(store);
    fake::ScriptedAnswer precisa;
    precisa.body = R"({"sucesso":true})";
    servico.script("POST", "Servidor/VerificaNecessidadePalavraChave", precisa);
  }
  void TearDown() override {
    app.fechar();
    SecureStore::definirPadrao(nullptr);
  }
  void abrir(QList<Acesso> acessos = {}) {
    app.abrir(estadoCom(std::move(acessos)));
    nav = app.nav;
    QApplication::setActiveWindow(app.raiz.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.raiz.get()));
  }
  void rota(const QString& nome) {
    nav->pushNamedAndRemoveAll(nome);
    drenar();
  }
  // The new-access wizard with a registration that answers `resultado`.
  StepByStepWizardWidget* wizard(std::optional<int> resultado = 0) {
    auto* v = new NovoAcessoView([resultado](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
      co_return resultado;
    });
    nav->push(new LayoutWidget(v, QStringLiteral("Novo acesso")), QStringLiteral("/novo-acesso"));
    drenar();
    return v->wizard();
  }
  ExcluirAcessoDialog* dialogoExcluir() {
    return nav->topo() != nullptr ? nav->topo()->findChild<ExcluirAcessoDialog*>() : nullptr;
  }
  void digitar(const QString& texto) {
    QTest::keyClicks(foco(), texto);
    drenar();
  }

  Raiz app;
  Navigator* nav = nullptr;
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
};

struct CasoOrdem {
  const char* tela;
  std::function<void(TesteTeclado*)> abrir;
  QString inicio;       // the control focused when the screen opens
  QStringList leitura;  // every Tab stop, in reading order
};

class TecladoOrdem : public TesteTeclado {
 public:
  void verificar(const CasoOrdem& c) {
    SCOPED_TRACE(c.tela);
    c.abrir(this);
    EXPECT_EQ(nomeDoFoco(), c.inicio);
    QStringList leitura = c.leitura;
    // The support screen shows this computer's masked identifier.
    if (auto* s = naPagina<SuporteView>(nav)) leitura.replaceInStrings(QStringLiteral("(identificador)"), s->validadorMascarado());
    const QStringList volta = voltaDeTab();
    EXPECT_EQ(aPartirDe(volta, leitura.value(0)), leitura);
    // Shift+Tab goes the other way.
    if (foco() != nullptr && volta.size() > 1) {
      tecla(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(nomeDoFoco(), volta.last());
    }
  }
};

TEST_F(TecladoOrdem, CadaTelaComecaNoPrimeiroCampoESegueALeitura) {
  abrir({acessoDe("10", "ana"), acessoDe("20", "Bruno Silva")});
  auto comMoldura = [](QStringList conteudo) { return conteudo + kMoldura; };
  const QString doc = QStringLiteral("campo Documento");
  const QString ana = QStringLiteral("ana - Empresa 10");
  const QString analista = QStringLiteral("Clique para selecionar o analista");
  const std::vector<CasoOrdem> casos = {
      {"boas-vindas do cadastro", [](TesteTeclado* t) { t->wizard(); }, "Iniciar", comMoldura({"Iniciar"})},
      {"etapa Documento",
       [](TesteTeclado* t) {
         t->wizard();
         tecla(Qt::Key_Return);
       },
       doc, comMoldura({doc, "Voltar", "Avançar"})},
      {"revisão",
       [](TesteTeclado* t) {
         t->wizard()->mostrarEtapa(4);
         drenar();
       },
       "Avançar",
       comMoldura({doc, "campo Token", "campo Nome do usuário", "Voltar", "Avançar"})},
      {"acessos", [](TesteTeclado* t) { t->rota(QStringLiteral("/acessos")); }, ana,
       comMoldura({ana, "Trocar acesso", "Adicionar acesso", "Excluir acesso"})},
      {"PIN: habilitar", [](TesteTeclado* t) { t->rota(QStringLiteral("/senha/habilitar")); }, "campo PIN",
       comMoldura({"campo PIN", "Mostrar PIN", "campo Confirmar PIN", "Mostrar PIN", "Confirmar"})},
      {"PIN na entrada", [](TesteTeclado* t) { t->rota(QStringLiteral("/senha/entrar")); }, "campo PIN",
       {"campo PIN", "Mostrar PIN", "Confirmar", "Minimizar", "Fechar"}},
      {"aviso do diagnóstico", [](TesteTeclado* t) { t->rota(QStringLiteral("/diagnostico/disclaimer")); }, ana,
       comMoldura({ana, "Trocar acesso", "Eu concordo"})},
      {"suporte",
       [analista](TesteTeclado* t) {
         t->rota(QStringLiteral("/suporte"));
         // The analysts come from the service; the focus goes to their list when it is there.
         esperarAte([&] { return nomeDoFoco() == analista; }, 8000);
       },
       analista,
       comMoldura({analista, "Baixar", "Copiar E-mail", "Clique aqui para iniciar o suporte pelo email",
                   "Copiar WhatsApp", "Clique aqui para iniciar o suporte pelo WhatsApp", "Copiar Telefone",
                   "Clique aqui para iniciar o suporte pelo telefone", "(identificador)"})},
      {"acessos atualizados",
       [](TesteTeclado* t) {
         t->rota(QStringLiteral("/acessos"));
         acessosAtualizadosDialog(t->nav->topo());
         drenar();
       },
       "Confirmar", {"Confirmar"}},
  };
  for (const auto& c : casos) verificar(c);
}

}  // namespace
