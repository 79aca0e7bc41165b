// The forms at the working size of a 1024 x 600 screen (the window is 1000 x 550 there): after a
// press of the form's button with wrong or missing values, the field in error and its message
// are in view (the field that takes the focus first, then each other one the focus goes to), and
// no text field is squashed below its height.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "telas_com_tema.h"
#include "telas_helpers.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/senha/formulario_pin.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/form.h"
#include "widget/step_by_step/step_by_step_wizard_widget.h"

using namespace teste_ui;

namespace {

class TelasEm600 : public ComTema {
 protected:
  TelasEm600() { janela = QSize(1000, 600 - 50); }

  // Whether all of `w` shows, through its parents, inside the window.
  ::testing::AssertionResult inteiroNaJanela(const QWidget* w) {
    if (!w->isVisible()) return ::testing::AssertionFailure() << "hidden";
    const QRect visivel = parteVisivel(w);
    const QRect naJanela(w->mapTo(raiz.get(), QPoint(0, 0)), w->size());
    if (visivel != w->rect() || !raiz->rect().contains(naJanela)) {
      return ::testing::AssertionFailure() << "shows " << visivel.height() << " of " << w->height() << " px at y "
                                           << naJanela.y() << " in a window " << raiz->height() << " high";
    }
    return ::testing::AssertionSuccess();
  }

  // Every field in error of the page, with its message, in view once the focus is on it; the one
  // the form focused first without another move.
  void conferirErros(QWidget* pagina, const QStringList& esperados) {
    QStringList vistos;
    QList<CampoTextoWidget*> comErro;
    for (CampoTextoWidget* c : pagina->findChildren<CampoTextoWidget*>()) {
      if (c->isVisible() && c->erro()) {
        comErro << c;
        vistos << *c->erro();
      }
    }
    for (const QString& e : esperados) EXPECT_TRUE(vistos.contains(e)) << e.toStdString();
    ASSERT_FALSE(comErro.isEmpty());
    auto* focado = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(focado, nullptr) << "no field took the focus";
    auto conferir = [&](CampoTextoWidget* c) {
      SCOPED_TRACE(c->rotulo()->text().toStdString());
      EXPECT_TRUE(inteiroNaJanela(c->lineEdit())) << "the field";
      EXPECT_TRUE(inteiroNaJanela(c->rotuloErro())) << "its message " << c->rotuloErro()->text().toStdString();
    };
    for (CampoTextoWidget* c : comErro) {
      if (c->lineEdit() == focado) conferir(c);
    }
    for (CampoTextoWidget* c : comErro) {
      c->lineEdit()->setFocus(Qt::TabFocusReason);
      drenar();
      conferir(c);
    }
  }

  // No text field of the page is drawn lower than it asks.
  static void conferirAlturas(QWidget* pagina) {
    for (QLineEdit* e : pagina->findChildren<QLineEdit*>()) {
      if (!e->isVisible()) continue;
      EXPECT_GE(e->height(), std::max(e->minimumHeight(), e->minimumSizeHint().height()))
          << "squashed: " << e->accessibleName().toStdString();
    }
  }
};

StepByStepWizardWidget* assistente(QWidget* pagina) { return pagina->findChild<StepByStepWizardWidget*>(); }

void avancar(QWidget* pagina) {
  clicar(assistente(pagina)->botaoPrincipal());
  drenar();
}

// The wizard on step `indice` (the fields before it filled as a user fills them).
void irParaEtapa(QWidget* pagina, int indice) {
  StepByStepWizardWidget* w = assistente(pagina);
  ASSERT_NE(w, nullptr);
  w->mostrarEtapa(indice);
  drenar();
}

int etapaDeRevisao(QWidget* pagina) {
  const auto& etapas = assistente(pagina)->steps();
  for (int i = 0; i < etapas.size(); ++i)
    if (etapas.at(i).isReview) return i;
  return -1;
}

int etapaComCampo(QWidget* pagina, const QString& rotulo) {
  const auto& etapas = assistente(pagina)->steps();
  for (int i = 0; i < etapas.size(); ++i) {
    if (etapas.at(i).isReview || !etapas.at(i).fields) continue;
    for (const auto& f : *etapas.at(i).fields)
      if (f->label == rotulo) return i;
  }
  return -1;
}

void confirmarPin(QWidget* pagina) {
  auto* f = pagina->findChild<FormularioPin*>();
  ASSERT_NE(f, nullptr);
  clicar(f->botaoConfirmar());
  drenar();
}

struct Caso {
  const char* nome;
  const char* rota;
  std::function<void(QWidget*)> errar;  // leads the page's form into its errors
  QStringList erros;
};

TEST_F(TelasEm600, CampoEmErroESuaMensagemFicamAVista) {
  const Caso casos[] = {
      {"documento invalido", "/novo-acesso",
       [](QWidget* p) {
         irParaEtapa(p, etapaComCampo(p, QStringLiteral("Documento")));
         digitar(assistente(p)->campos().first(), QStringLiteral("123"));
         avancar(p);
       },
       {QStringLiteral("Documento é invalido.")}},
      {"token vazio", "/novo-acesso",
       [](QWidget* p) {
         irParaEtapa(p, etapaComCampo(p, QStringLiteral("Token")));
         avancar(p);
       },
       {QStringLiteral("Token é obrigatório.")}},
      {"revisao vazia", "/novo-acesso",
       [](QWidget* p) {
         irParaEtapa(p, etapaDeRevisao(p));
         avancar(p);
       },
       {QStringLiteral("Documento é obrigatório."), QStringLiteral("Token é obrigatório.")}},
      {"criar pin", "/senha/habilitar", confirmarPin, {QStringLiteral("PIN é obrigatório."), QStringLiteral("Confirmar PIN é obrigatório.")}},
      {"trocar pin", "/senha/atualizar", confirmarPin, {}},
      {"desativar pin", "/senha/desabilitar", confirmarPin, {}},
      {"pin na abertura", "/senha/entrar", confirmarPin, {QStringLiteral("PIN é obrigatório.")}},
      {"diagnostico", "/diagnostico",
       [](QWidget* p) {
         auto* d = p->findChild<DiagnosticoView*>();
         ASSERT_NE(d, nullptr);
         ASSERT_TRUE(esperarAte([&] { return d->vista() == DiagnosticoView::Vista::Formulario; }, 20000));
         d->telefone()->controller()->clear();
         d->email()->controller()->clear();
         drenar();
         clicar(d->iniciar());
         drenar();
       },
       {QStringLiteral("Telefone de contato é obrigatório.")}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    QWidget* pagina = abrir(QString::fromLatin1(c.rota));
    ASSERT_NE(pagina, nullptr);
    c.errar(pagina);
    // CN_TELAS_600_DUMP names a folder for a picture of each form in its errors, to look at.
    if (const char* pasta = std::getenv("CN_TELAS_600_DUMP"))
      raiz->grab().save(QString::fromLocal8Bit(pasta) + QStringLiteral("/") + QString::fromLatin1(c.nome) + QStringLiteral(".png"));
    conferirErros(pagina, c.erros);
    conferirAlturas(pagina);
    fechar();
  }
}

}  // namespace
