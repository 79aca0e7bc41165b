#include "widget/tema.h"

#include "widget/anel_foco.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QString>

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
  app.setStyleSheet(folhaDeEstilo());
  AnelDeFoco::instalar(app);
}

QString folhaDeEstilo() {
  // The style would draw scroll bars in the button colour (the primary) on the screens' navy or
  // light surfaces; drawn here, the handle is the primary on a light track wherever it stands.
  return QStringLiteral(
             "QScrollBar:vertical { background: %1; width: 12px; margin: 0; border: none; }"
             " QScrollBar:horizontal { background: %1; height: 12px; margin: 0; border: none; }"
             " QScrollBar::handle:vertical { background: %2; min-height: 32px; margin: 2px; border-radius: 4px; }"
             " QScrollBar::handle:horizontal { background: %2; min-width: 32px; margin: 2px; border-radius: 4px; }"
             " QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %3; }"
             " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
             " QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(contorno().name(), primaria().name(), secundaria().name());
}

}  // namespace Tema
