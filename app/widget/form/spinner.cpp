/*
 * Draws a 270-degree arc that a 40 ms timer turns by 12 degrees per tick, one full turn every 1.2
 * s. The timer runs only between the show and hide events.
 */
#include "widget/form/spinner.h"

#include <QPainter>

Spinner::Spinner(QColor cor, int tamanho, QWidget* parent) : QWidget(parent), _cor(cor), _tamanho(tamanho) {
  setFixedSize(tamanho, tamanho);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _timer.setInterval(40);
  connect(&_timer, &QTimer::timeout, this, [this] {
    _angulo = (_angulo + 12) % 360;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke is a ninth of the size, at least 2: for example, 20 px gives about 2.2.
  const qreal traco = std::max(2.0, _tamanho / 9.0);
  QPen pen(_cor, traco, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  // Insetting by the stroke width keeps the round caps inside the widget.
  const QRectF r = QRectF(rect()).adjusted(traco, traco, -traco, -traco);
  // Qt measures angles in sixteenths of a degree; the negated start makes the arc turn clockwise
  // as _angulo grows.
  p.drawArc(r, -_angulo * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
  _timer.start();
  QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
  _timer.stop();
  QWidget::hideEvent(event);
}
