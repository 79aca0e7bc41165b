#include "views/splashscreen/splash_screen_view.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "infra/traducao_qt.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/window_manager_route.h"
#include "views/splashscreen/tela_inicial.h"
#include "widget/form/spinner.h"
#include "widget/tema.h"

namespace {

constexpr std::chrono::milliseconds kEsperaPrimeiroQuadro{200};

ValidacaoAcessosRoute::Servicos& servicosAtuais() {
  static ValidacaoAcessosRoute::Servicos s;
  return s;
}

}  // namespace

void SplashScreenView::definirServicos(ValidacaoAcessosRoute::Servicos servicos) {
  servicosAtuais() = std::move(servicos);
}

SplashScreenView::SplashScreenView(QWidget* parent) : QWidget(parent), _cor(Qt::white) {
  setObjectName(QStringLiteral("SplashScreenView"));
  QVBoxLayout* coluna = TelaInicial::montar(this);
  _spinner = new Spinner(Tema::primaria(), 36, this);
  _spinner->setObjectName(QStringLiteral("carregandoSplash"));
  coluna->addWidget(_spinner, 0, Qt::AlignHCenter);
  coluna->addSpacing(16);
  _status = TelaInicial::status(this);
  coluna->addWidget(_status);
  coluna->addStretch(3);
}

const QList<Acesso>& SplashScreenView::acessosComFalha() const {
  static const QList<Acesso> nenhum;
  return _procedimento ? _procedimento->acessosComFalha() : nenhum;
}

void SplashScreenView::updateProgress(const QString& texto, const QColor& cor) {
  _cor = cor;
  TelaInicial::mostrarStatus(_status, texto, cor);
}

void SplashScreenView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_carregando) return;
  _carregando = true;
  // The checks start once this screen's first frame is up: their first steps (the keyring's and
  // the network's set-up) run on this thread and would hold that frame back. A screen that is
  // not drawn (a minimised window) starts them after a short while all the same.
  QTimer::singleShot(kEsperaPrimeiroQuadro, this, &SplashScreenView::_iniciarProcedimento);
}

void SplashScreenView::_iniciarProcedimento() {
  if (_iniciado) return;
  _iniciado = true;
  // Qt's own texts (its dialogs, a field's menu) are first needed by what follows this screen:
  // their translation is loaded here, after its first frame, not ahead of it.
  instalarTraducaoDoQt();
  Async::iniciar(initProcess());
}

void SplashScreenView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (_exibida) return;
  _exibida = true;
  // Queued: the line is written once this frame has reached the window, not while it is drawn.
  QTimer::singleShot(0, this, [this] {
    RegistroLog::instancia().info(QStringLiteral("Tela inicial exibida"));
    _iniciarProcedimento();
  });
}

QCoro::Task<std::optional<bool>> SplashScreenView::mostrarErroValidar(QWidget* context, QString mensagem) {
  auto resposta = std::make_shared<std::optional<bool>>();
  const DialogsRoute::CallbackErroValidar callback = [resposta](bool tentarNovamente) -> QCoro::Task<void> {
    *resposta = tentarNovamente;
    co_return;
  };
  co_await DialogsRoute::erroValidarAccessoDialog(context, callback, mensagem);
  co_return *resposta;
}

QCoro::Task<void> SplashScreenView::initProcess() {
  QPointer<SplashScreenView> self(this);
  Navigator* n = Navigator::of(this);
  if (n == nullptr) throw ErroApp(QStringLiteral("SplashScreenView: fora do navegador"));

  ValidacaoAcessosRoute::Interface interface;
  // The screen may be gone (the user closed the app meanwhile): then nothing more is shown.
  interface.status = [self](const QString& texto, const QColor& cor) {
    if (self) self->updateProgress(texto, cor);
  };
  interface.erroValidar = [self](QString mensagem) -> QCoro::Task<std::optional<bool>> {
    if (!self) co_return std::nullopt;
    co_return co_await mostrarErroValidar(self, std::move(mensagem));
  };
  interface.erroChaveiro = [self](QString mensagem) -> QCoro::Task<void> {
    if (self)
      co_await DialogsRoute::avisoDialog(self, QString::fromUtf8(ValidacaoAcessosRoute::kTituloChaveiro), mensagem,
                                         QStringLiteral("Tentar novamente"));
  };
  interface.onInitApp = [self]() -> QCoro::Task<void> {
    if (self) co_await WindowManagerRoute::onInitApp();
  };
  _procedimento = std::make_shared<ValidacaoAcessosRoute>(ValidacaoAcessosRoute::Modo::Inicio, n->estado(),
                                                          std::move(interface), servicosAtuais());
  // The frame keeps the procedure alive even if the screen goes first.
  const std::shared_ptr<ValidacaoAcessosRoute> procedimento = _procedimento;
  const ValidacaoAcessosRoute::Resultado resultado = co_await procedimento->initProcess();
  if (!self) co_return;

  Navigator* nav = Navigator::of(self);
  if (nav == nullptr) co_return;
  if (resultado.novoSplash) {
    nav->push(new SplashScreenView);
  } else {
    RegistroLog::instancia().info(QStringLiteral("Primeira tela: ") + resultado.rota);
    nav->pushNamed(resultado.rota);
  }
  nav->remove(self);
}
