#include "widget/dialogo_sobreposto.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

DialogoSobreposto::DialogoSobreposto(QWidget* conteudo, bool barrierDismissible, QWidget* parent)
    : QWidget(parent), _cartao(new QFrame(this)), _conteudo(conteudo), _dispensavel(barrierDismissible) {
  setObjectName(QStringLiteral("DialogoSobreposto"));
  _cartao->setObjectName(QStringLiteral("cartaoDialogo"));
  _cartao->setStyleSheet(QStringLiteral("#cartaoDialogo { background: white; border-radius: 5px; }"));
  _cartao->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  auto* doCartao = new QVBoxLayout(_cartao);
  doCartao->setContentsMargins(0, 0, 0, 0);
  if (_conteudo != nullptr) doCartao->addWidget(_conteudo);

  auto* grade = new QGridLayout(this);
  grade->setContentsMargins(40, 24, 40, 24);
  grade->addWidget(_cartao, 0, 0, Qt::AlignCenter);
}

void DialogoSobreposto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kBarreira));
}

void DialogoSobreposto::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (_dispensavel && !_cartao->geometry().contains(event->position().toPoint())) Q_EMIT dispensado();
}
