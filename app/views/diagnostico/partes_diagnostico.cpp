/*
 * Small builders shared by the diagnostics screens. Ponto paints a 6 px anti-aliased black circle
 * with no outline. cartaoBranco gives a widget whose style sheet selects it by its own object
 * name, so the white background and rounded corners reach no child. colunaRolavel fills a screen
 * with a scrolling area built by Rolagem and returns the padded column of its content.
 */
#include "views/diagnostico/partes_diagnostico.h"

#include <QPainter>
#include <QScrollArea>

#include "widget/rolagem.h"

namespace PartesDiagnostico {

Ponto::Ponto(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

void Ponto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(rect());
}

QWidget* cartaoBranco(const char* nome, QWidget* parent) {
  auto* c = new QWidget(parent);
  c->setObjectName(QString::fromLatin1(nome));
  // A plain QWidget paints no style-sheet background without this attribute.
  c->setAttribute(Qt::WA_StyledBackground, true);
  c->setStyleSheet(QStringLiteral("#%1 { background: white; border-radius: 5px; }").arg(QString::fromLatin1(nome)));
  return c;
}

QVBoxLayout* colunaRolavel(QWidget* tela) {
  auto* externo = new QVBoxLayout(tela);
  externo->setContentsMargins(0, 0, 0, 0);
  auto* rolagem = Rolagem::criar(tela, QStringLiteral("rolagemDiagnostico"));
  externo->addWidget(rolagem);
  QVBoxLayout* coluna = Rolagem::colunaRolavel(rolagem, QStringLiteral("conteudoDiagnostico"));
  coluna->setContentsMargins(24, 20, 24, 20);
  coluna->setSpacing(16);
  return coluna;
}

}  // namespace PartesDiagnostico
