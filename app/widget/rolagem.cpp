#include "widget/rolagem.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "widget/form/form.h"

namespace {

// Room kept above and below the control brought into view.
constexpr int kMargem = 8;

// Kept as a plain widget and asked for its scroll area at each use: the focus leaves a field as the
// area's content is destroyed, inside the area's own destruction, when it is no longer a scroll area.
class SegueFoco : public QObject {
 public:
  explicit SegueFoco(QScrollArea* area) : QObject(area), _area(area) {
    _adiado.setSingleShot(true);
    _adiado.setInterval(0);
    connect(&_adiado, &QTimer::timeout, this, &SegueFoco::mostrar);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* agora) { seguir(agora); });
  }

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    // The field grows when its message shows, and the content when it is laid out again.
    QScrollArea* area = rolavel();
    if ((evento->type() == QEvent::Resize || evento->type() == QEvent::Move) && _alvo && area != nullptr &&
        (objeto == _alvo || objeto == area->widget()))
      _adiado.start();
    return QObject::eventFilter(objeto, evento);
  }

 private:
  void seguir(QWidget* agora) {
    if (_alvo) _alvo->removeEventFilter(this);
    if (_conteudo) _conteudo->removeEventFilter(this);
    _alvo = nullptr;
    _conteudo = nullptr;
    QScrollArea* area = rolavel();
    if (area == nullptr) return;
    _conteudo = area->widget();
    if (agora == nullptr || _conteudo == nullptr || !_conteudo->isAncestorOf(agora)) return;
    // The whole field, when the focus is in one: its message belongs in view with it.
    QWidget* alvo = agora;
    for (QWidget* p = agora; p != nullptr && p != _conteudo; p = p->parentWidget()) {
      if (qobject_cast<CampoFormulario*>(p) != nullptr) {
        alvo = p;
        break;
      }
    }
    _alvo = alvo;
    _alvo->installEventFilter(this);
    _conteudo->installEventFilter(this);
    // After the layout that a message just shown asks for.
    _adiado.start();
  }

  void mostrar() {
    QScrollArea* area = rolavel();
    if (area != nullptr && _alvo && _alvo->isVisible() && area->widget() != nullptr &&
        area->widget()->isAncestorOf(_alvo))
      area->ensureWidgetVisible(_alvo, 0, kMargem);
  }

  // The area while it still is one; none once its destruction has begun.
  QScrollArea* rolavel() const { return qobject_cast<QScrollArea*>(_area); }

  QWidget* _area;
  QPointer<QWidget> _alvo;
  QPointer<QWidget> _conteudo;
  QTimer _adiado;
};

}  // namespace

namespace Rolagem {

void seguirFoco(QScrollArea* area) { new SegueFoco(area); }

QScrollArea* criar(QWidget* dono, const QString& nome) {
  auto* area = new QScrollArea(dono);
  area->setObjectName(nome);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);
  seguirFoco(area);
  return area;
}

QVBoxLayout* colunaRolavel(QScrollArea* area, const QString& nome) {
  auto* conteudo = new QWidget;
  conteudo->setObjectName(nome);
  area->setStyleSheet(QStringLiteral("#%1, #%2 { background: transparent; }").arg(area->objectName(), nome));
  auto* coluna = new QVBoxLayout(conteudo);
  area->setWidget(conteudo);
  return coluna;
}

}  // namespace Rolagem
