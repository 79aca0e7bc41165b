#include "routes/window_manager_route.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "infra/async.h"
#include "infra/registro_log.h"
#include "platform/confirmacao_nativa.h"
#include "platform/system_tray.h"
#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/system_tray_route.h"
#include "routes/widget_update_route.h"

namespace {

constexpr const char* kPropriedadePreventClose = "cn_preventClose";
constexpr const char* kTitulo = "Cloud NORVALE";
constexpr const char* kRotaFechando = "/splashscreen/fechando";

std::function<void()>& encerrarAtual() {
  static std::function<void()> f;
  return f;
}

// The closing screen on the navigator's stack; one removed already may wait for its deletion.
QWidget* telaDeFechamento(Navigator* n) {
  for (QWidget* w : n->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->property(Navigator::kPropriedadeRota).toString() == QLatin1String(kRotaFechando) && n->rotaDe(w) == w)
      return w;
  }
  return nullptr;
}

bool corridaEmAndamento(const Navigator* n) {
  const WidgetUpdateRoute* estado = n->estado();
  return estado != nullptr && estado->diagnosticsModel() &&
         estado->diagnosticsModel()->etapa != DiagnosticsModel::Finalizado;
}

}  // namespace

QSize WindowManagerRoute::tamanhoTrabalho(std::optional<int> alturaTela) {
  const int altura = alturaTela ? std::min(kAlturaMaxima, *alturaTela - kMargemTela) : kAlturaMaxima;
  return {kLarguraTrabalho, altura};
}

QWidget* WindowManagerRoute::janela() {
  QWidget* contexto = NavigationRoute::context();
  return contexto != nullptr ? contexto->window() : nullptr;
}

QRect WindowManagerRoute::geometriaNaArea(QSize tamanho, const QRect& area) {
  const QSize cabe = tamanho.boundedTo(area.size());
  // Never above or left of the area, where a caption would be out of reach.
  const QPoint canto(area.left() + std::max(0, (area.width() - cabe.width()) / 2),
                     area.top() + std::max(0, (area.height() - cabe.height()) / 2));
  return {canto, cabe};
}

int WindowManagerRoute::ladoInicial() {
  QScreen* tela = QGuiApplication::primaryScreen();
  if (tela == nullptr) return kLadoInicial;
  const QRect area = tela->availableGeometry();
  return std::min({kLadoInicial, area.width(), area.height()});
}

void WindowManagerRoute::centralizar() {
  QWidget* j = janela();
  QScreen* tela = QGuiApplication::primaryScreen();
  if (j == nullptr || tela == nullptr) return;
  j->move(geometriaNaArea(j->size(), tela->availableGeometry()).topLeft());
}

QCoro::Task<void> WindowManagerRoute::onInitApp() {
  QWidget* j = janela();
  if (j == nullptr) co_return;
  QScreen* tela = QGuiApplication::primaryScreen();
  const std::optional<int> altura = tela != nullptr ? std::optional<int>(tela->size().height()) : std::nullopt;
  // A fixed size: the window cannot be resized. It has no system caption, so there is no
  // maximise control to allow.
  j->setFixedSize(tamanhoTrabalho(altura));
  centralizar();
  j->setWindowTitle(QString::fromLatin1(kTitulo));
}

void WindowManagerRoute::tamanhoFechamento() {
  if (QWidget* j = janela()) j->setFixedSize(ladoInicial(), ladoInicial());
}

void WindowManagerRoute::abrirTelaDeFechamento(QWidget* contexto) {
  Navigator* n = Navigator::of(contexto);
  if (n == nullptr || telaDeFechamento(n) != nullptr) return;
  if (corridaEmAndamento(n)) {
    n->pushNamed(QString::fromLatin1(kRotaFechando));
  } else {
    n->pushNamedAndRemoveAll(QString::fromLatin1(kRotaFechando));
  }
}

void WindowManagerRoute::sairDaTelaDeFechamento() {
  Navigator* n = NavigationRoute::navigatorKey().currentState();
  if (n == nullptr) return;
  QWidget* fechando = telaDeFechamento(n);
  if (fechando == nullptr) return;
  if (n->count() > 1) {
    n->remove(fechando);
  } else {
    n->pushNamedAndRemoveAll(corridaEmAndamento(n) ? QStringLiteral("/diagnostico") : QStringLiteral("/acessos"));
  }
  // Also when a screen opened over the closing screen meanwhile (the diagnostics result): it
  // is shown at the working size too.
  Async::iniciar(onInitApp());
}

QCoro::Task<void> WindowManagerRoute::hideApp() {
  co_await SystemTrayRoute::initTray();
  QWidget* j = janela();
  if (j == nullptr) co_return;
  if (SystemTray::instancia().visivel()) {
    j->hide();
  } else {
    RegistroLog::instancia().info(QStringLiteral("Sem bandeja do sistema: janela minimizada"));
    j->showMinimized();
  }
}

QCoro::Task<void> WindowManagerRoute::showApp() {
  co_await SystemTrayRoute::destroyTray();
  QWidget* j = janela();
  if (j == nullptr) co_return;
  // A closing screen left in a hidden window is no longer answered: a usable screen comes back.
  // One that is on view still asks its question (the app was started again meanwhile, say).
  const bool estavaEscondida = j->isHidden();
  j->showNormal();
  j->raise();
  j->activateWindow();
  if (estavaEscondida) sairDaTelaDeFechamento();
}

QCoro::Task<void> WindowManagerRoute::exitApp() {
  co_await SystemTrayRoute::destroyTray();
  ConfirmacaoNativa::Pergunta p;
  p.titulo = QString::fromUtf8(kTituloConfirmacao);
  p.texto = QString::fromUtf8(kTextoConfirmacao);
  p.tituloJanela = QString::fromUtf8(kJanelaConfirmacao);
  p.aceitar = QStringLiteral("Fechar");
  p.recusar = QStringLiteral("Cancelar");
  const bool fechar = co_await ConfirmacaoNativa::instancia().perguntar(janela(), p);
  if (fechar) {
    destroyApp();
  } else {
    co_await SystemTrayRoute::initTray();
  }
}

void WindowManagerRoute::destroyApp() {
  if (QWidget* j = janela()) {
    definirPreventClose(j, false);
    j->close();
  }
  encerrar();
}

void WindowManagerRoute::definirPreventClose(QWidget* j, bool ligado) {
  if (j != nullptr) j->setProperty(kPropriedadePreventClose, ligado);
}

bool WindowManagerRoute::preventClose(const QWidget* j) {
  return j != nullptr && j->property(kPropriedadePreventClose).toBool();
}

void WindowManagerRoute::definirEncerrar(std::function<void()> f) { encerrarAtual() = std::move(f); }

void WindowManagerRoute::encerrar() {
  SystemTray::instancia().remover();
  if (encerrarAtual()) {
    encerrarAtual()();
  } else {
    // Not quit(): that would ask the windows again, and a window whose run goes on would say no.
    QCoreApplication::exit(0);
  }
}
