#include "views/splashscreen/fechando_splash_view.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "routes/window_manager_route.h"
#include "views/splashscreen/tela_inicial.h"
#include "widget/tema.h"

namespace {

FechandoSplashView::DialogoEmAndamento& dialogoAtual() {
  static FechandoSplashView::DialogoEmAndamento d;
  return d;
}

}  // namespace

void FechandoSplashView::definirDiagnosticoEmAndamentoDialog(DialogoEmAndamento dialogo) {
  dialogoAtual() = std::move(dialogo);
}

FechandoSplashView::FechandoSplashView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FechandoSplashView"));
  QVBoxLayout* coluna = TelaInicial::montar(this);
  _status = TelaInicial::status(this);
  coluna->addWidget(_status);
  coluna->addStretch(3);
  _definirStatus(kFechando);
}

void FechandoSplashView::_definirStatus(const char* texto) {
  TelaInicial::mostrarStatus(_status, QString::fromUtf8(texto), Tema::primaria());
}

void FechandoSplashView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_iniciado) return;
  _iniciado = true;
  // After the first frame: the screen is on view before the window changes.
  QPointer<FechandoSplashView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) Async::iniciar(self->fechar());
  });
}

QCoro::Task<void> FechandoSplashView::fechar() {
  RegistroLog& log = RegistroLog::instancia();
  log.info(QStringLiteral("Fechando app"));
  WindowManagerRoute::tamanhoFechamento();
  log.info(QStringLiteral("Definindo tamanho do app"));
  WindowManagerRoute::centralizar();
  log.info(QStringLiteral("Centralizando app"));

  QPointer<FechandoSplashView> self(this);
  std::optional<std::pair<QString, QString>> falha;
  try {
    _definirStatus(kFinalizando);
    Navigator* n = Navigator::of(this);
    const WidgetUpdateRoute* estado = n != nullptr ? n->estado() : nullptr;
    const std::shared_ptr<DiagnosticsModel> run = estado != nullptr ? estado->diagnosticsModel() : nullptr;
    log.info(QStringLiteral("Pegou dados do diagnóstico"));
    QWidget* janela = WindowManagerRoute::janela();
    if (janela == nullptr) throw ErroApp(QStringLiteral("nenhuma janela para fechar"));
    if (!run || run->etapa == DiagnosticsModel::Finalizado) {
      // One close request only: it ends the app.
      log.info(QStringLiteral("App fechou"));
      janela->close();
      if (self) _definirStatus(kEncerrando);
    } else {
      if (dialogoAtual()) {
        dialogoAtual()(this);
      } else {
        log.info(QStringLiteral("Diálogo de diagnóstico em andamento não disponível nesta versão."));
      }
      log.info(QStringLiteral("App fechou"));
      // The request reaches the window listener, which sends the app to the tray.
      janela->close();
    }
  } catch (const std::exception& e) {
    falha = std::make_pair(textoDoErro(e), stackDoErro(e));
  }
  if (falha) {
    log.erro(QStringLiteral("Ocorreu um erro"), falha->first, falha->second);
    log.info(QStringLiteral("App destruiu"));
    try {
      WindowManagerRoute::destroyApp();
    } catch (const std::exception& e) {
      log.erro(QStringLiteral("Ocorreu um erro ao destruir o app"), textoDoErro(e), stackDoErro(e));
    }
  }
  co_return;
}
