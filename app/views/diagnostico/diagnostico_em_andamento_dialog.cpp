/*
 * Builds the notice shown while a diagnostics run is still going, with buttons to send the
 * diagnosis (ending the run) or keep the app open. diagnosticoEmAndamentoDialog shows it through
 * DialogsRoute, binds it to the navigator's state so it closes itself once the run is finished or
 * gone, and attaches a VoltaComAJanela to the window. Every way out emits respondido before
 * closing, and that signal deletes the watcher. When the dialog was destroyed unanswered and the
 * window shows again, the watcher opens a new dialog if a run is still unfinished.
 */
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

// Centred, wrapped plain text in the primary colour; negrito appends the bold rule.
QLabel* centrado(const QString& texto, bool negrito) {
  auto* l = new QLabel(texto);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;%2")
                       .arg(Tema::primaria().name(), negrito ? QStringLiteral(" font-weight: bold;") : QString()));
  return l;
}

// Watches the window of a shown dialog until the dialog is answered: when the window shows again
// and the dialog went unanswered meanwhile, it opens again over the screen shown then.
class VoltaComAJanela : public QObject {
 public:
  VoltaComAJanela(QWidget* janela, Navigator* navegador, DiagnosticoEmAndamentoDialog* dialogo)
      : QObject(janela), _navegador(navegador), _dialogo(dialogo) {
    janela->installEventFilter(this);
    // Once the dialog is answered, the watcher deletes itself and never reopens anything.
    connect(dialogo, &DiagnosticoEmAndamentoDialog::respondido, this, &QObject::deleteLater);
  }

 protected:
  bool eventFilter(QObject*, QEvent* evento) override {
    // After the event: whatever the window's return puts on the navigator is in place by then.
    if (evento->type() == QEvent::Show) QTimer::singleShot(0, this, [this] { _conferir(); });
    // Returns false so the window still receives every event.
    return false;
  }

 private:
  void _conferir() {
    // The dialog still exists: it only closes itself if the run finished while the window was
    // away.
    if (_dialogo) {
      _dialogo->fecharSeTerminou();
      return;
    }
    // The dialog was destroyed without an answer: this watcher goes, and the new dialog opened
    // below brings its own.
    deleteLater();
    if (!_navegador) return;
    const WidgetUpdateRoute* estado = _navegador->estado();
    const auto run = estado != nullptr ? estado->diagnosticsModel() : nullptr;
    if (run && run->etapa != DiagnosticsModel::Finalizado) diagnosticoEmAndamentoDialog(_navegador);
  }

  QPointer<Navigator> _navegador;
  QPointer<DiagnosticoEmAndamentoDialog> _dialogo;
};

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
  // Sending ends the run for good: the dialog opens on keeping it, and Escape keeps it too.
  Teclado::marcarPrincipal(_manter);
  Teclado::marcarCancelar(_manter);
  botoes->addStretch(1);
  coluna->addLayout(botoes);

  connect(_enviar, &QPushButton::clicked, this, &DiagnosticoEmAndamentoDialog::_enviarDiagnostico);
  connect(_manter, &QPushButton::clicked, this, [this] {
    Q_EMIT respondido();
    DialogsRoute::fechar(this);
  });
}

void DiagnosticoEmAndamentoDialog::_enviarDiagnostico() {
  Navigator* n = Navigator::of(this);
  // Closed by its own handle, never by popping the top route: a result screen may be on top.
  Q_EMIT respondido();
  // Finishing the run changes the state, which can reach fecharSeTerminou and close this dialog
  // before the next line; the guard keeps it from being closed twice or used after deletion.
  QPointer<DiagnosticoEmAndamentoDialog> self(this);
  if (WidgetUpdateRoute* estado = n != nullptr ? n->estado() : nullptr) estado->finisihDiagnosticsModel();
  if (self) DialogsRoute::fechar(this);
}

void DiagnosticoEmAndamentoDialog::acompanhar(WidgetUpdateRoute* estado) {
  // Drops the old connection so that only one state drives the automatic close.
  if (_estado) disconnect(_estado, nullptr, this, nullptr);
  _estado = estado;
  if (_estado) connect(_estado, &WidgetUpdateRoute::changed, this, &DiagnosticoEmAndamentoDialog::fecharSeTerminou);
}

bool DiagnosticoEmAndamentoDialog::fecharSeTerminou() {
  if (!_estado) return false;
  const auto run = _estado->diagnosticsModel();
  // A missing run counts as finished, just like a run at Finalizado.
  if (run && run->etapa != DiagnosticsModel::Finalizado) return false;
  // Disconnected before emitting, so a later state change cannot close the dialog a second time.
  disconnect(_estado, nullptr, this, nullptr);
  Q_EMIT respondido();
  DialogsRoute::fechar(this);
  return true;
}

void diagnosticoEmAndamentoDialog(QWidget* context) {
  auto* dialogo = new DiagnosticoEmAndamentoDialog;
  DialogsRoute::mostrar(context, dialogo);
  Navigator* n = Navigator::of(context);
  if (n != nullptr) dialogo->acompanhar(n->estado());
  // The watcher is only attached when the navigator has a window to filter.
  if (n != nullptr && n->window() != nullptr) new VoltaComAJanela(n->window(), n, dialogo);
}
