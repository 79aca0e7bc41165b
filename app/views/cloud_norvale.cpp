#include "views/cloud_norvale.h"

#include <QVBoxLayout>

#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/dialogs_route.h"
#include "routes/widget_update_route.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/dialogs/atualizando_acessos_dialog.h"
#include "views/dialogs/erro_validar_acesso_widget.h"
#include "views/splashscreen/fechando_splash_view.h"
#include "widget/layout/sidebar_widget.h"
#include "widget/listeners/window_listener_widget.h"
#include "widget/tema.h"

CloudNorvale::CloudNorvale(WidgetUpdateRoute* estado, QWidget* primeiraTela, QWidget* parent)
    : QWidget(parent), _estado(estado) {
  // The provider owns the state: it goes with the view tree.
  _estado->setParent(this);
  setObjectName(QStringLiteral("CloudNorvale"));
  setWindowTitle(QString::fromLatin1(kTituloNavegador));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Tema::superficie());
  setPalette(p);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The contents of the start-up validation's dialogs, the sidebar's accesses update and the
  // closing flow's notice of a diagnostics run still going.
  DialogsRoute::definirConteudoErroValidar(&ErroValidarAcessoWidget::criar);
  SidebarWidget::definirAtualizarAcessos(&atualizandoAcessosDialog);
  FechandoSplashView::definirDiagnosticoEmAndamentoDialog(&diagnosticoEmAndamentoDialog);

  // The app's navigator, inside the window and tray listeners; its key lets services reach it
  // from outside any screen.
  _navigator = new Navigator(_estado);
  NavigationRoute::navigatorKey().atribuir(_navigator);
  auto* bandeja = new SystemTrayListenerWidget(_navigator);
  layout->addWidget(new WindowListenerWidget(bandeja, _estado, this));
  if (primeiraTela == nullptr) {
    primeiraTela = new QWidget;
    primeiraTela->setObjectName(QStringLiteral("paginaInicial"));
  }
  _navigator->push(primeiraTela);
}
