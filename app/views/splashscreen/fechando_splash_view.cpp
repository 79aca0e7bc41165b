#include "views/splashscreen/fechando_splash_view.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "platform/system_tray.h"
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

void FechandoSplashView::_aguardarResposta(Navigator* n, QPointer<QWidget> dialogo) {
  QPointer<Navigator> navegador(n);
  if (n == nullptr || dialogo == nullptr) {
    QTimer::singleShot(0, this, [this, navegador] { _depoisDaResposta(navegador); });
    return;
  }
  auto conexao = std::make_shared<QMetaObject::Connection>();
  *conexao = connect(n, &Navigator::pilhaMudou, this, [this, navegador, dialogo, conexao] {
    if (dialogo && navegador && navegador->rotaDe(dialogo) == dialogo) return;
    disconnect(*conexao);
    // Once the answer's own work is done: "Enviar diagnóstico" ends the run after closing.
    QTimer::singleShot(0, this, [this, navegador] { _depoisDaResposta(navegador); });
  });
}

void FechandoSplashView::_depoisDaResposta(Navigator* n) {
  const WidgetUpdateRoute* estado = n != nullptr ? n->estado() : nullptr;
  const std::shared_ptr<DiagnosticsModel> run = estado != nullptr ? estado->diagnosticsModel() : nullptr;
  // "Manter aplicativo aberto" leaves the run where it was: it goes on in the background, from
  // the tray where the desktop has one; without one the window stays on view, as the answer says.
  // A run that moved on meanwhile (sent early, or over by itself) keeps the window on view too,
  // and its result opens there.
  const bool paraABandeja = run && run->etapa != DiagnosticsModel::Finalizado && run->etapa == _etapaAoPerguntar &&
                            SystemTray::instancia().disponivel();
  // This screen goes now.
  WindowManagerRoute::sairDaTelaDeFechamento();
  if (paraABandeja) Async::iniciar(WindowManagerRoute::hideApp());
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
      QPointer<QWidget> dialogo;
      _etapaAoPerguntar = run->etapa;
      if (dialogoAtual()) {
        dialogoAtual()(this);
        // The dialog's route, just put over this screen.
        if (n != nullptr && n->topo() != this) dialogo = n->topo();
      } else {
        log.info(QStringLiteral("Diálogo de diagnóstico em andamento não disponível nesta versão."));
      }
      log.info(QStringLiteral("App fechou"));
      // The window stays on view until the user answers: it goes to the tray only when the run
      // is to go on.
      _aguardarResposta(n, dialogo);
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
