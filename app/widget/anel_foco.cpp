#include "widget/anel_foco.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "widget/tema.h"

namespace {

constexpr const char* kMoldura = "cnMolduraDoFoco";

// The widget that shows the ring of `foco`: the frame named for it, else itself; none for a
// list (its current row shows the focus).
QWidget* alvoDe(QWidget* foco) {
  if (foco == nullptr || qobject_cast<QAbstractItemView*>(foco) != nullptr) return nullptr;
  if (auto* moldura = qobject_cast<QWidget*>(foco->property(kMoldura).value<QObject*>())) return moldura;
  return foco;
}

// Paints the ring over the target after the target has painted itself (its children paint over
// it in turn, inside their margins).
class GuiaDoAnel : public QObject {
 public:
  explicit GuiaDoAnel(QObject* pai) : QObject(pai) {}

  void focoMudou(QWidget*, QWidget* agora) {
    QWidget* novo = alvoDe(agora);
    if (novo == _alvo) return;
    if (_alvo) {
      _alvo->removeEventFilter(this);
      _alvo->update();
    }
    _alvo = novo;
    if (_alvo) {
      _alvo->installEventFilter(this);
      _alvo->update();
    }
  }

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override {
    if (objeto != _alvo || evento->type() != QEvent::Paint || _pintando) return false;
    _pintando = true;
    QCoreApplication::sendEvent(objeto, evento);
    _pintando = false;
    if (_alvo) {
      QPainter p(_alvo);
      AnelDeFoco::desenharAnel(p, _alvo->rect());
    }
    return true;
  }

 private:
  QPointer<QWidget> _alvo;
  bool _pintando = false;
};

}  // namespace

namespace AnelDeFoco {

void instalar(QApplication& app) {
  static QPointer<QObject> instalado;
  if (instalado) return;
  auto* guia = new GuiaDoAnel(&app);
  QObject::connect(&app, &QApplication::focusChanged, guia, &GuiaDoAnel::focoMudou);
  instalado = guia;
  guia->focoMudou(nullptr, QApplication::focusWidget());
}

void desenharEm(QWidget* filho, QWidget* moldura) {
  filho->setProperty(kMoldura, QVariant::fromValue<QObject*>(moldura));
}

void desenharAnel(QPainter& p, const QRect& area) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  const QRectF fora = QRectF(area).adjusted(kLargura / 2.0, kLargura / 2.0, -kLargura / 2.0, -kLargura / 2.0);
  p.setPen(QPen(Tema::primaria(), kLargura));
  p.drawRoundedRect(fora, 5, 5);
  const QRectF dentro = fora.adjusted(kLargura, kLargura, -kLargura, -kLargura);
  p.setPen(QPen(Qt::white, kLargura));
  p.drawRoundedRect(dentro, 4, 4);
  p.restore();
}

}  // namespace AnelDeFoco
