// The screens under the app's own theme, at a window size a test chooses: the fixture that opens
// one route of the app's root at that size, with one access in the state, and the diagnostics
// screens probing loopback only.
#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QSize>

#include <gtest/gtest.h>

#include "fake_probe.h"
#include "memory_secure_store.h"
#include "platform/system_inventory.h"
#include "scoped_env.h"
#include "ui_helpers.h"
#include "widget/tema.h"

namespace teste_ui {

// A workstation inventory that reads nothing of this machine.
class InventarioVazio : public SystemInventory {
 public:
  QStringList instancias(const QString&) override { return {}; }
};

// Every screen of the app, the diagnostics ones among them.
inline const QStringList kRotas = {"/acessos",           "/novo-acesso",           "/suporte",
                                   "/senha",             "/senha/habilitar",       "/senha/atualizar",
                                   "/senha/desabilitar", "/diagnostico/disclaimer", "/diagnostico",
                                   "/diagnostico/finalizado"};

// The theme as the app sets it, for one test; what the run had comes back afterwards. The
// diagnostics screens probe loopback only, through a fake, and read no inventory.
class ComTema : public ::testing::Test {
 protected:
  fake::ScopedEnv gateway{"CLOUDNORVALE_GATEWAY_HOST", "127.0.0.1"};
  fake::ScopedEnv publico{"CLOUDNORVALE_PUBLIC_HOST", "127.0.0.1"};
  fake::ScopedEnv servico{"CLOUDNORVALE_SERVICE_HOST", "127.0.0.1"};

  void SetUp() override {
    EchoProbe::definirPadrao(std::make_shared<fake::FakeProbe>());
    SystemInventory::definirPadrao(std::make_shared<InventarioVazio>());
    _paleta = qApp->palette();
    _folha = qApp->styleSheet();
    _fonte = qApp->font();
    Tema::aplicar(*qApp);
    SecureStore::definirPadrao(std::make_shared<MemorySecureStore>());
  }
  void TearDown() override {
    raiz.reset();
    drenar();
    qApp->setStyleSheet(_folha);
    qApp->setPalette(_paleta);
    qApp->setFont(_fonte);
    SecureStore::definirPadrao(nullptr);
    EchoProbe::definirPadrao(nullptr);
    SystemInventory::definirPadrao(nullptr);
  }

  // The part of `w` that shows through all its parents, in its own coordinates.
  static QRect parteVisivel(const QWidget* w) {
    QRect r = w->rect();
    QPoint deslocamento(0, 0);
    for (const QWidget* p = w; p->parentWidget() != nullptr && !p->isWindow(); p = p->parentWidget()) {
      deslocamento += p->pos();
      r &= p->parentWidget()->rect().translated(-deslocamento);
    }
    return r;
  }

  // The app's root on `rota` at the working size, with `acessos` in its state; the page shown.
  QWidget* abrir(const QString& rota, QList<Acesso> acessos = {umAcesso()}) {
    raiz = raizEm(estadoCom(std::move(acessos)), rota);
    raiz->resize(janela);
    drenar();
    return raiz->navigator()->topo();
  }
  void fechar() {
    raiz.reset();
    drenar();
  }

  std::unique_ptr<CloudNorvale> raiz;
  // The window's working size: 1000 wide, the screen's height less 50.
  QSize janela{1000, 768 - 50};

 private:
  QPalette _paleta;
  QString _folha;
  QFont _fonte;
};

}  // namespace teste_ui
