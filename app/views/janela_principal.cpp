/*
 * Builds and places the app's single top-level window. The constructor gives it a vertical layout
 * with no margins or spacing. preparar readies the window for start-up and calls centralizar,
 * which moves it into the primary screen's free area. definirConteudo places the root view into
 * that same layout.
 */
#include "views/janela_principal.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "infra/erro_app.h"
#include "routes/window_manager_route.h"

JanelaPrincipal::JanelaPrincipal(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("JanelaPrincipal"));
  setWindowTitle(QString::fromLatin1(kTitulo));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void JanelaPrincipal::centralizar() {
  QScreen* tela = QGuiApplication::primaryScreen();
  // With no primary screen the window is left where it is; preparar throws before it gets here.
  if (tela == nullptr) return;
  move(WindowManagerRoute::geometriaNaArea(size(), tela->availableGeometry()).topLeft());
}

void JanelaPrincipal::preparar() {
  // The check comes before any state change, so a failure leaves the window untouched.
  if (QGuiApplication::primaryScreen() == nullptr) throw ErroApp(QStringLiteral("nenhuma tela disponível"));
  // Only the full-screen, maximised and minimised bits are cleared; any other state bits stay.
  setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  setWindowFlag(Qt::FramelessWindowHint, true);
  setFixedSize(WindowManagerRoute::ladoInicial(), WindowManagerRoute::ladoInicial());
  centralizar();
  setWindowTitle(QString::fromLatin1(kTitulo));
  show();
  raise();
  activateWindow();
}

void JanelaPrincipal::definirConteudo(QWidget* conteudo) {
  conteudo->setParent(this);
  // Filling the layout makes the root view take the whole window, since the layout has no margins.
  layout()->addWidget(conteudo);
  conteudo->show();
}
