// Usage: cn_bandeja_check --com-bandeja|--sem-bandeja [--imagem FILE.png]
// On the X display of $DISPLAY: starts the tray host trayer (with --com-bandeja), opens the app's
// window with a diagnostics run going, and goes through the close decision and the tray menu as
// a user would, answering the real exit confirmation by pressing its buttons. Prints one line
// per step ("OK ..." or "FALHA ...") and "FIM" when the app ended by itself; exits 0 when every
// step held.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "infra/async.h"
#include "passos.h"
#include "platform/system_tray.h"
#include "routes/widget_update_route.h"
#include "routes/window_manager_route.h"
#include "views/cloud_norvale.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/janela_principal.h"
#include "widget/tema.h"

namespace {

using verificacao::esperar;
using verificacao::passo;

// Takes the first tray icon among the application's children; the result is null until one exists,
// so callers check it.
QMenu* menuDaBandeja() {
  auto* icone = qApp->findChild<QSystemTrayIcon*>();
  return icone != nullptr ? icone->contextMenu() : nullptr;
}

// Matches the action text exactly and triggers it as a click would, even with the menu hidden. It
// returns false when there is no menu or no such action, and callers record that through passo.
bool escolher(const QString& texto) {
  QMenu* menu = menuDaBandeja();
  if (menu == nullptr) return false;
  for (QAction* a : menu->actions()) {
    if (a->text() == texto) {
      a->trigger();
      return true;
    }
  }
  return false;
}

// The user's close while the run goes on: the question on view, answered "Manter aplicativo aberto".
void fecharEManter(QWidget& janela, const char* oque) {
  // The step holds only if a visible question shows up while the window itself stays visible. If
  // none appears, nothing is clicked.
  janela.close();
  DiagnosticoEmAndamentoDialog* pergunta = nullptr;
  const bool perguntou = esperar([&] {
    for (auto* d : janela.findChildren<DiagnosticoEmAndamentoDialog*>())
      if (d->isVisible()) pergunta = d;
    return pergunta != nullptr && janela.isVisible();
  });
  passo(perguntou, oque);
  if (pergunta != nullptr) pergunta->manter()->click();
}

// Returns the first visible QMessageBox among the top-level widgets, or null.
QMessageBox* confirmacao() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// Depends on exact button labels, so renaming a button makes this return false.
bool pressionar(QMessageBox* box, const QString& texto) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == texto) {
      b->click();
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Hiding to the tray and closing the confirmation must not quit. The run ends only through the
  // app's own exit path or the time limit below.
  QApplication::setQuitOnLastWindowClosed(false);
  Tema::aplicar(app);
  const QStringList args = QCoreApplication::arguments();
  const bool comBandeja = args.contains(QStringLiteral("--com-bandeja"));
  const qsizetype iImagem = args.indexOf(QStringLiteral("--imagem"));
  // When "--imagem" is the last argument, imagem stays empty and no screenshot is taken.
  const QString imagem = iImagem >= 0 && iImagem + 1 < args.size() ? args[iImagem + 1] : QString();

  QProcess trayer;
  if (comBandeja) {
    // Starts a 100x32 pixel tray panel at the top right of the display.
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                            QStringLiteral("right"), QStringLiteral("--widthtype"),
                                            QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("100"),
                                            QStringLiteral("--height"), QStringLiteral("32")});
    passo(trayer.waitForStarted(5000), "trayer iniciou");
    passo(esperar([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000), "bandeja disponível");
  } else {
    // This step fails if another tray is already running on the display.
    passo(!QSystemTrayIcon::isSystemTrayAvailable(), "sem bandeja");
  }

  WidgetUpdateRoute::Servicos s;
  // Ping setup returns a null worker for every target.
  s.initComputePing = [](WidgetUpdateRoute::AlvoPing, ComputesModel) { return std::shared_ptr<DiagnosticsWorker>(); };
  auto* estado = new WidgetUpdateRoute(s);
  // The run's time lies 600 seconds ahead, so it is still under way for the whole check; all five
  // InfosModel are empty.
  auto run = std::make_shared<DiagnosticsModel>(QStringLiteral("ana"), QStringLiteral("Empresa"), QString(), QString(),
                                                QDateTime::currentDateTime().addSecs(600), InfosModel(), InfosModel(),
                                                InfosModel(), InfosModel(), InfosModel());
  Async::iniciar(estado->setDiagnosticsModel(run));
  JanelaPrincipal janela;
  janela.preparar();
  janela.definirConteudo(new CloudNorvale(estado));
  passo(esperar([&] { return janela.isVisible() && run->etapa == 1; }), "janela aberta com diagnóstico em curso");

  // The user closes the window while the run goes on.
  fecharEManter(janela, "fechar pergunta com a janela à vista");
  if (comBandeja) {
    passo(esperar([&] { return !janela.isVisible() && SystemTray::instancia().visivel(); }), "fechar esconde na bandeja");
    auto* icone = qApp->findChild<QSystemTrayIcon*>();
    passo(icone != nullptr && icone->toolTip() == QStringLiteral("Cloud Norvale"), "ícone com a dica");
    if (!imagem.isEmpty()) {
      // Keeps the event loop running for 500 ms by polling a condition that never holds. The panel
      // can paint before grabWindow(0) captures the whole screen.
      esperar([] { return false; }, 500);
      QGuiApplication::primaryScreen()->grabWindow(0).save(imagem);
    }
    // A left click opens the menu at the pointer.
    if (icone != nullptr) Q_EMIT icone->activated(QSystemTrayIcon::Trigger);
    passo(esperar([] { return menuDaBandeja() != nullptr && menuDaBandeja()->isVisible(); }), "clique abre o menu");
    // Hidden again, so the next steps start with no popup open.
    if (menuDaBandeja() != nullptr) menuDaBandeja()->hide();

    passo(escolher(QStringLiteral("Abrir")), "menu tem Abrir");
    passo(esperar([&] { return janela.isVisible() && !SystemTray::instancia().visivel(); }), "Abrir mostra a janela");

    fecharEManter(janela, "fechar de novo pergunta");
    passo(esperar([&] { return !janela.isVisible() && SystemTray::instancia().visivel(); }), "fechar de novo");
    passo(escolher(QStringLiteral("Sair")), "menu tem Sair");
    passo(esperar([] { return confirmacao() != nullptr; }), "Sair pergunta");
    if (QMessageBox* box = confirmacao()) {
      passo(box->text() == QStringLiteral("Deseja realmente fechar o Cloud Norvale?") &&
                box->windowTitle() == QStringLiteral("Cloud Norvale"),
            "pergunta com seus textos", box->text() + QStringLiteral(" / ") + box->windowTitle());
      passo(!SystemTray::instancia().visivel(), "sem ícone enquanto pergunta");
      pressionar(box, QStringLiteral("Cancelar"));
    }
    passo(esperar([&] { return SystemTray::instancia().visivel() && !janela.isVisible(); }), "Cancelar volta à bandeja");

    // The result is not checked here; the next step records whether the question came.
    escolher(QStringLiteral("Sair"));
    passo(esperar([] { return confirmacao() != nullptr; }), "Sair pergunta de novo");
    // "Fechar" ends the app: the event loop below returns.
    QTimer::singleShot(0, [] {
      // Pressing from a zero-delay timer runs only once app.exec has started, so the exit that
      // "Fechar" causes reaches a running event loop.
      if (QMessageBox* box = confirmacao()) pressionar(box, QStringLiteral("Fechar"));
    });
  } else {
    passo(esperar([&] { return janela.isVisible() && !janela.isMinimized() && !SystemTray::instancia().visivel(); }),
          "sem bandeja a janela fica à vista");
    passo(!SystemTray::instancia().visivel(), "nenhum ícone");
    // Same reason: destroyApp runs inside app.exec.
    QTimer::singleShot(0, [] { WindowManagerRoute::destroyApp(); });
  }

  // If the app has not ended after 10 seconds, exec returns with code 3 and estourou marks the run
  // as failed.
  QTimer limite;
  limite.setSingleShot(true);
  bool estourou = false;
  QObject::connect(&limite, &QTimer::timeout, [&] {
    estourou = true;
    QCoreApplication::exit(3);
  });
  limite.start(10000);
  app.exec();
  passo(!estourou, "o app terminou sozinho");
  if (!estourou) std::printf("FIM\n");
  // Asks the tray host to stop, then kills it if it is still running after 3 seconds.
  if (trayer.state() != QProcess::NotRunning) {
    trayer.terminate();
    if (!trayer.waitForFinished(3000)) trayer.kill();
    trayer.waitForFinished(3000);
  }
  // The exit code is 0 only when no step failed and the time limit never fired.
  return verificacao::falhas() == 0 && !estourou ? 0 : 1;
}
