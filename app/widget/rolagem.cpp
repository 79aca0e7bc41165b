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
    if ((evento->type() == QEvent::Resize || evento->type() == QEvent::Move) && _alvo &&
        (objeto == _alvo || objeto == _area->widget()))
      _adiado.start();
    return QObject::eventFilter(objeto, evento);
  }

 private:
  void seguir(QWidget* agora) {
    if (_alvo) _alvo->removeEventFilter(this);
    if (_conteudo) _conteudo->removeEventFilter(this);
    _alvo = nullptr;
    _conteudo = _area->widget();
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
    if (_alvo && _alvo->isVisible() && _area->widget() != nullptr && _area->widget()->isAncestorOf(_alvo))
      _area->ensureWidgetVisible(_alvo, 0, kMargem);
  }

  QScrollArea* _area;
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
