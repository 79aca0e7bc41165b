#include "views/diagnostico/diagnostico_em_andamento_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "widget/tema.h"

namespace {

QLabel* centrado(const QString& texto, bool negrito) {
  auto* l = new QLabel(texto);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;%2")
                       .arg(Tema::primaria().name(), negrito ? QStringLiteral(" font-weight: bold;") : QString()));
  return l;
}

}  // namespace

DiagnosticoEmAndamentoDialog::DiagnosticoEmAndamentoDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DiagnosticoEmAndamentoDialog"));
  setMinimumWidth(420);
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(28, 24, 28, 20);
  coluna->setSpacing(16);
  QLabel* titulo = centrado(QStringLiteral("Atenção!"), true);
  titulo->setObjectName(QStringLiteral("tituloEmAndamento"));
  coluna->addWidget(titulo);
  QLabel* texto = centrado(QStringLiteral("Existe um processo de diagnóstico em andamento"), false);
  texto->setObjectName(QStringLiteral("textoEmAndamento"));
  coluna->addWidget(texto);

  auto* botoes = new QHBoxLayout;
  botoes->setSpacing(12);
  botoes->addStretch(1);
  _enviar = static_cast<QPushButton*>(DialogsRoute::botao(QStringLiteral("Enviar diagnóstico")));
  _enviar->setObjectName(QStringLiteral("botaoEnviarDiagnostico"));
  _manter = static_cast<QPushButton*>(DialogsRoute::botao(QStringLiteral("Manter aplicativo aberto")));
  _manter->setObjectName(QStringLiteral("botaoManterAberto"));
  botoes->addWidget(_enviar);
  botoes->addWidget(_manter);
  botoes->addStretch(1);
  coluna->addLayout(botoes);

  connect(_enviar, &QPushButton::clicked, this, &DiagnosticoEmAndamentoDialog::_enviarDiagnostico);
  connect(_manter, &QPushButton::clicked, this, [this] { DialogsRoute::fechar(this); });
}

void DiagnosticoEmAndamentoDialog::_enviarDiagnostico() {
  Navigator* n = Navigator::of(this);
  // Closed by its own handle, never by popping the top route: a result screen may be on top.
  QPointer<DiagnosticoEmAndamentoDialog> self(this);
  if (WidgetUpdateRoute* estado = n != nullptr ? n->estado() : nullptr) estado->finisihDiagnosticsModel();
  if (self) DialogsRoute::fechar(this);
}

void diagnosticoEmAndamentoDialog(QWidget* context) { DialogsRoute::mostrar(context, new DiagnosticoEmAndamentoDialog); }
