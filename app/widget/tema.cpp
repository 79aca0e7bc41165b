#include "widget/tema.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace Tema {

void aplicar(QApplication& app) {
  QFont fonte(QString::fromLatin1(kFonte));
  fonte.setStyleHint(QFont::SansSerif);
  app.setFont(fonte);

  QPalette p = app.palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, superficie());
  p.setColor(QPalette::Highlight, primaria());
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Button, primaria());
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Link, secundaria());
  p.setColor(QPalette::PlaceholderText, terciaria());
  p.setColor(QPalette::Mid, contorno());
  app.setPalette(p);
}

}  // namespace Tema
