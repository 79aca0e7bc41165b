/*
 * Shows short notices one at a time in a dark strip near the bottom of the navigator. mostrar
 * finds the host among the navigator's direct children, or creates it there, and appends the text.
 * It starts showing only when the timer is idle. Each timeout runs _proximo, which puts up the
 * next queued text or hides the host once the queue is empty. The navigator's resize events pass
 * through this host's filter and keep the visible strip centred.
 */
#include "widget/avisos.h"

#include <QEvent>
#include <QHBoxLayout>

#include "routes/navigator.h"

namespace {
// A function-local static, so the duration is shared by every host and can be set before any host
// exists. A change applies from the next notice started.
std::chrono::milliseconds& duracao() {
  static std::chrono::milliseconds d = AvisoHost::kDuracao;
  return d;
}
}  // namespace

void AvisoHost::definirDuracao(std::chrono::milliseconds d) { duracao() = d; }

AvisoHost::AvisoHost(QWidget* navegador) : QWidget(navegador) {
  setObjectName(QStringLiteral("AvisoHost"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#AvisoHost { background: #323232; border-radius: 4px; }"));
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(16, 12, 16, 12);
  _rotulo = new QLabel(this);
  _rotulo->setObjectName(QStringLiteral("avisoTexto"));
  _rotulo->setTextFormat(Qt::PlainText);
  _rotulo->setWordWrap(true);
  _rotulo->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
  linha->addWidget(_rotulo);
  hide();
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &AvisoHost::_proximo);
  // Filters the navigator's events so that a resize moves the strip while it shows.
  navegador->installEventFilter(this);
  if (auto* n = qobject_cast<Navigator*>(navegador)) {
    // Routes pushed later are raised over it; it stays on top.
    connect(n, &Navigator::pilhaMudou, this, [this] {
      if (isVisible()) raise();
    });
  }
}

AvisoHost* AvisoHost::de(const QWidget* context) {
  Navigator* n = Navigator::of(context);
  return n != nullptr ? n->findChild<AvisoHost*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void AvisoHost::mostrar(QWidget* context, const QString& texto) {
  Navigator* n = Navigator::of(context);
  if (n == nullptr) return;
  AvisoHost* host = de(n);
  if (host == nullptr) host = new AvisoHost(n);
  // A running timer means a notice is on screen, so the new text only waits. An idle timer means
  // nothing shows, and the text is taken at once.
  host->_fila << texto;
  if (!host->_timer.isActive()) host->_proximo();
}

void AvisoHost::_proximo() {
  if (_fila.isEmpty()) {
    _atual.clear();
    hide();
    return;
  }
  _atual = _fila.takeFirst();
  _rotulo->setText(_atual);
  _posicionar();
  show();
  raise();
  _timer.start(duracao());
}

void AvisoHost::_posicionar() {
  const QWidget* pai = parentWidget();
  // The strip is 48 px narrower than the navigator but at most 560 px wide. For example, a 400 px
  // navigator gives 352 px, and from 608 px up the width stays at 560. The label is 32 px narrower
  // for the layout's 16 px side margins.
  const int largura = std::min(pai->width() - 48, 560);
  _rotulo->setFixedWidth(largura - 32);
  adjustSize();
  // Centred horizontally, with its bottom edge 24 px above the navigator's bottom.
  setGeometry((pai->width() - largura) / 2, pai->height() - height() - 24, largura, height());
}

bool AvisoHost::eventFilter(QObject* alvo, QEvent* evento) {
  if (alvo == parentWidget() && evento->type() == QEvent::Resize && isVisible()) _posicionar();
  return QWidget::eventFilter(alvo, evento);
}
