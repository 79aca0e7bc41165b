#include "views/diagnostico/partes_diagnostico.h"

#include <QPainter>
#include <QScrollArea>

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
  c->setAttribute(Qt::WA_StyledBackground, true);
  c->setStyleSheet(QStringLiteral("#%1 { background: white; border-radius: 5px; }").arg(QString::fromLatin1(nome)));
  return c;
}

QVBoxLayout* colunaRolavel(QWidget* tela) {
  auto* externo = new QVBoxLayout(tela);
  externo->setContentsMargins(0, 0, 0, 0);
  auto* rolagem = new QScrollArea(tela);
  rolagem->setObjectName(QStringLiteral("rolagemDiagnostico"));
  rolagem->setWidgetResizable(true);
  rolagem->setFrameShape(QFrame::NoFrame);
  rolagem->setFocusPolicy(Qt::NoFocus);
  rolagem->setStyleSheet(QStringLiteral("#rolagemDiagnostico, #conteudoDiagnostico { background: transparent; }"));
  externo->addWidget(rolagem);
  auto* conteudo = new QWidget;
  conteudo->setObjectName(QStringLiteral("conteudoDiagnostico"));
  auto* coluna = new QVBoxLayout(conteudo);
  coluna->setContentsMargins(24, 20, 24, 20);
  coluna->setSpacing(16);
  rolagem->setWidget(conteudo);
  return coluna;
}

}  // namespace PartesDiagnostico
