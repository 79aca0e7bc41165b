// Entry point of the access app: options, session log, error hooks, app-wide state, window,
// root view, in this order.
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <future>

#include <qcoro/qcorotask.h>

#include "infra/aplicacao_qt.h"
#include "infra/async.h"
#include "infra/command_line.h"
#include "infra/console.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "infra/memoria_livre.h"
#include "infra/registro_log.h"
#include "platform/instancia_unica.h"
#include "platform/private_folder.h"
#include "routes/widget_update_route.h"
#include "routes/window_manager_route.h"
#include "views/cloud_norvale.h"
#include "views/janela_principal.h"
#include "views/splashscreen/splash_screen_view.h"
#include "views/splashscreen/tela_inicial.h"
#include "widget/tema.h"

namespace {

// The first text measured reads the font database (fontconfig's list of every installed font, and
// the stand-in for the theme's family): several milliseconds the first frame would wait for on
// this thread. A thread of its own reads it meanwhile the window is set up; Qt guards the database
// with its own lock, and the first screen's layout waits for the thread.
std::future<void>& leituraDasFontes() {
  static std::future<void> leitura;
  return leitura;
}

void lerFontesAntes() {
  auto& leitura = leituraDasFontes();
  if (leitura.valid()) return;
  leitura = std::async(std::launch::async, [] {
    QFont fonte(QString::fromLatin1(Tema::kFonte));
    fonte.setStyleHint(QFont::SansSerif);
    (void)QFontMetrics(fonte).lineSpacing();
  });
}

void aguardarFontes() {
  if (leituraDasFontes().valid()) leituraDasFontes().get();
}

// The database belongs to the application object: a start that ends early (handed over to the app
// already open) waits for the thread before that object goes.
struct FontesAguardadasNoFim {
  FontesAguardadasNoFim() = default;
  FontesAguardadasNoFim(const FontesAguardadasNoFim&) = delete;
  FontesAguardadasNoFim& operator=(const FontesAguardadasNoFim&) = delete;
  ~FontesAguardadasNoFim() {
    if (leituraDasFontes().valid()) leituraDasFontes().wait();
  }
};

QCoro::Task<void> iniciar(AplicacaoQt& app, JanelaPrincipal& janela, QStringList args) {
  RegistroLog& log = RegistroLog::instancia();

  // Step 2: options.
  const bool ativaLog = CommandLine::temFlag(args, QStringLiteral("ativalog"), QStringLiteral("l"));
  const QString nivel = CommandLine::nivel(args);

  // Step 3. A logs folder that cannot be made must not stop the app: go on with the log off.
  log.ativo = ativaLog;
  try {
    co_await log.inicializar();
  } catch (const std::exception& e) {
    Console::erro(QStringLiteral("Falha ao iniciar o log: ") + textoDoErro(e));
    log.ativo = false;
  }

  // Step 4.
  log.info(QStringLiteral("Log ativado por argumento."),
           DadosLog{{QStringLiteral("args"), args},
                    {QStringLiteral("nivel"), nivel.isEmpty() ? QStringLiteral("info(auto)") : nivel},
                    {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                    {QStringLiteral("platform"), QStringLiteral("linux")},
                    {QStringLiteral("executable"), QCoreApplication::applicationFilePath()}});

  // Step 5.
  log.modoDebug = nivel == QStringLiteral("debug");

  // A download or a program copy an earlier run could not remove (it was killed, say) would
  // otherwise stay in the private folder for good.
  try {
    PrivateFolder::removerRestos();
  } catch (const std::exception& e) {
    log.info(QStringLiteral("Pasta privada indisponível"), DadosLog{{QStringLiteral("motivo"), textoDoErro(e)}});
  }

  // Step 6.
  app.instalarTratadores();

  // Step 7.
  log.info(QStringLiteral("Inicializa modelos/serviços."));
  auto* estado = new WidgetUpdateRoute();
  co_await estado->setConnectionModel();

  // Step 8.
  log.info(QStringLiteral(" Window Manager: inicializa "));

  // Step 9: only this step is guarded; a failure is logged and start-up goes on.
  try {
    log.info(QStringLiteral("JanelaPrincipal::preparar: aguardando a janela ficar pronta"));
    janela.preparar();
  } catch (const std::exception& e) {
    const QString stack = stackDoErro(e);
    log.erro(QStringLiteral("Falha ao preparar janela"), textoDoErro(e), stack);
    Console::erro(QStringLiteral("Falha ao preparar janela: ") + textoDoErro(e) + QLatin1Char('\n') + stack);
  }

  // Step 10.
  log.info(QStringLiteral("runapp"));
  auto* primeiraTela = new SplashScreenView;
  // The first screen is laid out from here on.
  aguardarFontes();
  janela.definirConteudo(new CloudNorvale(estado, primeiraTela));
}

// A start that found the app open but got no answer from it says so where the user looks, not
// only on a console nobody sees.
void avisarSemResposta() {
  QMessageBox caixa(QMessageBox::Warning, QStringLiteral("Cloud Norvale"),
                    QStringLiteral("O Cloud Norvale já está aberto, mas não respondeu."));
  caixa.setInformativeText(QStringLiteral("Aguarde alguns instantes e abra novamente. Se ele continuar sem "
                                          "responder, encerre o Cloud Norvale aberto e abra de novo."));
  caixa.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  caixa.exec();
}

}  // namespace

int main(int argc, char** argv) {
  MemoriaLivre::preparar();
  // Step 1.
  AplicacaoQt app(argc, argv);
  // What the whole process shares (its name, locale, font, palette and style) is set before any
  // worker starts: Qt's locale and resource objects are not safe to change while another thread
  // reads them.
  QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The app ends only through its close decision: the window hides to the tray, and the last
  // window closing (the exit confirmation's, say) must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  Tema::aplicar(app);
  const FontesAguardadasNoFim fontesNoFim;
  lerFontesAntes();
  // A second start in the session brings the running app's window back, and ends.
  switch (InstanciaUnica::assumir([] { Async::iniciar(WindowManagerRoute::showApp()); })) {
    case InstanciaUnica::Inicio::Entregue:
      return 0;
    case InstanciaUnica::Inicio::SemResposta:
      avisarSemResposta();
      return 1;
    case InstanciaUnica::Inicio::Primeira:
    case InstanciaUnica::Inicio::SemPasta:
      break;
  }
  // The start-up screen's pictures are drawn on workers meanwhile the window is built, and the
  // log's mask made ready for its first lines.
  if (QScreen* tela = QGuiApplication::primaryScreen()) TelaInicial::desenharAntes(tela->devicePixelRatio());
  MascaraSegredos::prepararAntes();

  QStringList args = QCoreApplication::arguments();
  if (!args.isEmpty()) args.removeFirst();

  JanelaPrincipal janela;
  Async::iniciar(iniciar(app, janela, args));
  return app.exec();
}
