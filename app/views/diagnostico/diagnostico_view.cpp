/*
 * Builds the diagnostics screen, which shows one of three parts at a time: a busy spinner, the
 * contact form with the duration choice, or the progress of a running run. vista() picks the part
 * from the busy flag and from whether the run captured in _progresso is still the state's current
 * model. _redesenhar is the single refresh path: it updates the status boxes, swaps the parts
 * while keeping the keyboard focus inside the screen, then redraws the bar, the labels and the end
 * button. The first show runs the network tests and picks up a run already going. "Iniciar"
 * gathers the printer and hardware inventory and hands a new run to the state. The end button
 * finishes the run, waits for its report and clears it. Every coroutine checks a QPointer to the
 * view after each suspension.
 */
#include "views/diagnostico/diagnostico_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>


#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "routes/windows_info_route.h"
#include "views/diagnostico/dados_diagnostico_view.h"
#include "views/diagnostico/partes_diagnostico.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/form.h"
#include "widget/form/spinner.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

// Function-local static holding an optional clock. When it is empty, agora() uses the system
// clock. It is shared by every DiagnosticoView and set through definirRelogio.
std::function<QDateTime()>& relogioAtual() {
  static std::function<QDateTime()> r;
  return r;
}

// Digits, white space and punctuation: what a phone number may be typed with.
const QRegularExpression& caracteresTelefone() {
  static const QRegularExpression r(QStringLiteral("[0-9\\s!@#\\$%\\^&\\*\\(\\)\\-=_\\+\\[\\]\\{\\};:',.<>\\/\\?\\|`~]+"));
  return r;
}

// Maximum length of the phone field.
constexpr int kMaximoTelefone = 20;

CampoTextoWidget::Config configCampo(TextController* controller, const QString& titulo, const QString& hint) {
  CampoTextoWidget::Config c;
  c.controller = controller;
  c.titulo = titulo;
  c.hint = hint;
  return c;
}

// Fails only on an empty text. Since nothing is trimmed, a text of spaces alone passes.
Validador obrigatorio(const QString& mensagem) {
  return [mensagem](const QString& texto) -> std::optional<QString> {
    if (texto.isEmpty()) return mensagem;
    return std::nullopt;
  };
}

// The label is created without a parent. Adding it to a layout reparents it, and ItemStatusWidget
// sets its parent explicitly.
QLabel* rotulo(const QString& texto, const QString& estilo) {
  auto* l = new QLabel(texto);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(estilo);
  return l;
}

// Asks only for the Win32_Printer key, with no display names.
InfosModel registroImpressoras() { return InfosModel{.chaves = QStringList{QStringLiteral("Win32_Printer")}}; }

// The four Win32 class keys, in the order they are queried, each with the Portuguese name shown
// for it.
InfosModel registroHardware() {
  QMap<QString, QString> nomes;
  nomes.insert(QStringLiteral("Win32_Processor"), QStringLiteral("Processador"));
  nomes.insert(QStringLiteral("Win32_LogicalDisk"), QStringLiteral("Armazenamento"));
  nomes.insert(QStringLiteral("Win32_PhysicalMemory"), QStringLiteral("Memória"));
  nomes.insert(QStringLiteral("Win32_VideoController"), QStringLiteral("Vídeo"));
  return InfosModel{.chaves = QStringList{QStringLiteral("Win32_Processor"), QStringLiteral("Win32_LogicalDisk"),
                                          QStringLiteral("Win32_PhysicalMemory"),
                                          QStringLiteral("Win32_VideoController")},
                    .nomes = nomes};
}

}  // namespace

// ---- status boxes ----

ItemStatusWidget::ItemStatusWidget(const QString& titulo, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ItemStatusWidget"));
  setFixedWidth(160);
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(6);
  _titulo = rotulo(titulo, QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  _titulo->setParent(this);
  _titulo->setAlignment(Qt::AlignCenter);
  coluna->addWidget(_titulo);
  _spinner = new Spinner(Tema::primaria(), 20, this);
  coluna->addWidget(_spinner, 0, Qt::AlignHCenter);
  _situacao = new QLabel(this);
  _situacao->setTextFormat(Qt::PlainText);
  _situacao->setAlignment(Qt::AlignCenter);
  _situacao->setWordWrap(true);
  coluna->addWidget(_situacao);
  // Starts with no result: the spinner shows and the text stays hidden until a situation arrives.
  mostrar(QString());
}

void ItemStatusWidget::mostrar(const QString& situacao) {
  // An empty situation means "not yet known" and shows the spinner. Any other text is shown in the
  // secondary colour when DiagnosticsRoute::passou accepts it, and in the error colour otherwise.
  const bool vazio = situacao.isEmpty();
  _spinner->setVisible(vazio);
  _situacao->setVisible(!vazio);
  if (vazio) return;
  const QColor cor = DiagnosticsRoute::passou(situacao) ? Tema::secundaria() : Tema::erro();
  const QString estilo = QStringLiteral("font-size: 18px; font-weight: 600; color: %1;").arg(cor.name());
  // Text and style are set only when they change. This is called on every redraw, up to once a
  // second, and setting a style sheet restyles the label each time.
  if (_situacao->text() != situacao) _situacao->setText(situacao);
  if (_situacao->styleSheet() != estilo) _situacao->setStyleSheet(estilo);
}

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("StatusWidget"));
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 0, 0, 0);
  linha->setSpacing(16);
  linha->addStretch(1);
  _norvale = new ItemStatusWidget(QStringLiteral("NORVALE"), this);
  _redeLocal = new ItemStatusWidget(QStringLiteral("Rede local"), this);
  _google = new ItemStatusWidget(QStringLiteral("Google"), this);
  // The three boxes sit top-aligned between two stretches, so the row stays centred whatever the
  // width.
  for (QWidget* w : {static_cast<QWidget*>(_norvale), static_cast<QWidget*>(_redeLocal), static_cast<QWidget*>(_google)})
    linha->addWidget(w, 0, Qt::AlignTop);
  linha->addStretch(1);
}

// A null `testes` (no results yet, or reset for a new round) puts all three boxes back on their
// spinners.
void StatusWidget::mostrar(const DiagnosticsRoute* testes) {
  _norvale->mostrar(testes != nullptr ? testes->situacaoNorvale : QString());
  _redeLocal->mostrar(testes != nullptr ? testes->situacaoGateway : QString());
  _google->mostrar(testes != nullptr ? testes->situacaoGoogle : QString());
}

// ---- DiagnosticoView ----

void DiagnosticoView::definirRelogio(std::function<QDateTime()> relogio) { relogioAtual() = std::move(relogio); }

QDateTime DiagnosticoView::agora() {
  // Uses the override when one is set.
  return relogioAtual() ? relogioAtual()() : QDateTime::currentDateTime();
}

// Ten entries: index 0 is "1 Hora" and index 9 is "10 Horas".
QStringList DiagnosticoView::itemsHoras() {
  QStringList r{QStringLiteral("1 Hora")};
  for (int h = 2; h <= 10; ++h) r << QStringLiteral("%1 Horas").arg(h);
  return r;
}

DiagnosticoView::DiagnosticoView(std::optional<Acesso> acesso, QWidget* parent)
    : QWidget(parent), _acesso(std::move(acesso)), _impressoras(registroImpressoras()), _hardware(registroHardware()) {
  setObjectName(QStringLiteral("DiagnosticoView"));
  // The fields start with the access's names; what the user types later is never overwritten.
  const QString fantasia = _acesso ? _acesso->fantasia.value_or(QString()) : QString();
  const QString usuario = _acesso ? _acesso->nomeUsuario.value_or(QString()) : QString();
  _cEmpresa = new TextController(fantasia, this);
  _cNome = new TextController(usuario, this);
  _cTelefone = new TextController(QString(), this);
  _cEmail = new TextController(QString(), this);

  QVBoxLayout* coluna = PartesDiagnostico::colunaRolavel(this);
  // The scrolling column's parent widget is the content area, and every part below is created
  // inside it.
  QWidget* conteudo = coluna->parentWidget();

  const QString primaria = Tema::primaria().name();

  _status = new StatusWidget(conteudo);
  coluna->addWidget(_status);

  // Busy.
  _carregando = new QWidget(conteudo);
  _carregando->setObjectName(QStringLiteral("carregandoDiagnostico"));
  {
    auto* c = new QVBoxLayout(_carregando);
    c->addStretch(1);
    c->addWidget(new Spinner(Tema::primaria(), 32, _carregando), 0, Qt::AlignHCenter);
    QLabel* t = rotulo(QString::fromUtf8(kCarregando), QStringLiteral("font-size: 16px; color: %1;").arg(primaria));
    t->setAlignment(Qt::AlignCenter);
    t->setWordWrap(true);
    c->addWidget(t);
    // The report goes on without the screen and opens its result when it ends.
    _voltarDaEspera = new QPushButton(QStringLiteral("Voltar"), _carregando);
    _voltarDaEspera->setObjectName(QStringLiteral("botaoVoltarDaEspera"));
    _voltarDaEspera->setCursor(Qt::PointingHandCursor);
    _voltarDaEspera->setVisible(false);
    connect(_voltarDaEspera, &QPushButton::clicked, this, [this] {
      if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/diagnostico/disclaimer"));
    });
    c->addWidget(_voltarDaEspera, 0, Qt::AlignHCenter);
    c->addStretch(1);
  }
  // The busy text holds the focus while the screen has nothing else to offer, and reads as one.
  _carregando->setAccessibleName(QString::fromUtf8(kCarregando));
  Teclado::marcarEspera(_carregando);
  coluna->addWidget(_carregando);

  // Form.
  _cartaoFormulario = PartesDiagnostico::cartaoBranco("cartaoFormularioDiagnostico", conteudo);
  {
    auto* c = new QVBoxLayout(_cartaoFormulario);
    c->setContentsMargins(32, 24, 32, 24);
    _form = new Form(_cartaoFormulario);
    c->addWidget(_form);
    auto* f = new QVBoxLayout(_form);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(12);

    CampoTextoWidget::Config ce = configCampo(_cEmpresa, QStringLiteral("Nome da empresa"), QStringLiteral("Nome da empresa"));
    ce.validator = obrigatorio(QStringLiteral("Nome da empresa é obrigatório."));
    // Prefilled from the access: read-only, still a Tab stop that a screen reader reads.
    ce.readOnly = !fantasia.isEmpty();
    _empresa = new CampoTextoWidget(std::move(ce), _form);
    f->addWidget(_empresa);

    CampoTextoWidget::Config cn = configCampo(_cNome, QStringLiteral("Seu nome"), QStringLiteral("Seu nome"));
    // Unlike the other three fields, the name has no validator.
    cn.keyboardType = Qt::ImhNoPredictiveText;
    cn.readOnly = !usuario.isEmpty();
    _nome = new CampoTextoWidget(std::move(cn), _form);
    f->addWidget(_nome);

    auto* contatos = new QHBoxLayout;
    contatos->setSpacing(16);
    CampoTextoWidget::Config ct = configCampo(_cTelefone, QStringLiteral("Telefone de contato"), QStringLiteral("+55 (00) 00000-0000"));
    ct.validator = obrigatorio(QStringLiteral("Telefone de contato é obrigatório."));
    ct.maxLength = kMaximoTelefone;
    ct.counterText = QString();
    ct.keyboardType = Qt::ImhDialableCharactersOnly;
    // Filtered rather than validated, so that a pasted number keeps its allowed characters.
    ct.inputFormatters = {FiltrosEntrada::permitir(caracteresTelefone())};
    _telefone = new CampoTextoWidget(std::move(ct), _form);
    contatos->addWidget(_telefone, 1, Qt::AlignTop);
    CampoTextoWidget::Config cm = configCampo(_cEmail, QStringLiteral("Email de contato"), QStringLiteral("exemplo@empresa.com.br"));
    cm.validator = obrigatorio(QStringLiteral("Email de contato é obrigatório."));
    _email = new CampoTextoWidget(std::move(cm), _form);
    contatos->addWidget(_email, 1, Qt::AlignTop);
    f->addLayout(contatos);

    auto* duracao = new QHBoxLayout;
    duracao->setSpacing(16);
    DropdownPesquisaWidget::Config cd;
    cd.titulo = QStringLiteral("Duração");
    cd.textos = itemsHoras();
    // The first entry is selected, matching the _duracao = 0 that initAsync sets.
    cd.selecionado = 0;
    cd.onChanged = [this](int i) {
      // A negative index (no selection) is ignored, so the previous duration and prediction stay.
      if (i < 0) return;
      _duracao = i;
      _atualizaPrevisaoHorarioTermino();
    };
    _duracaoCampo = new DropdownPesquisaWidget(std::move(cd), _form);
    duracao->addWidget(_duracaoCampo, 1, Qt::AlignTop);
    auto* previsao = new QVBoxLayout;
    previsao->setSpacing(4);
    previsao->addWidget(rotulo(QStringLiteral("Horário de previsão de término"),
                               QStringLiteral("font-size: 18px; color: %1;").arg(primaria)));
    _textoPrevisao = rotulo(QString(), QStringLiteral("font-size: 18px; color: black;"));
    _textoPrevisao->setObjectName(QStringLiteral("textoPrevisao"));
    _textoPrevisao->setMinimumHeight(48);
    previsao->addWidget(_textoPrevisao);
    previsao->addStretch(1);
    duracao->addLayout(previsao, 1);
    f->addLayout(duracao);
    f->addStretch(1);

    auto* botoes = new QHBoxLayout;
    _voltar = new QPushButton(QStringLiteral("Voltar"), _cartaoFormulario);
    _voltar->setObjectName(QStringLiteral("botaoVoltar"));
    _voltar->setCursor(Qt::PointingHandCursor);
    _voltar->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; font-size: 17px;"
                                          " font-weight: 600; color: %1; padding: 8px 16px; }"
                                          " QPushButton:hover { text-decoration: underline; }")
                               .arg(primaria));
    // The wait's "Voltar" takes the same link style as the form's button.
    _voltarDaEspera->setStyleSheet(_voltar->styleSheet());
    connect(_voltar, &QPushButton::clicked, this, [this] {
      if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/diagnostico/disclaimer"));
    });
    _iniciarBotao = new BotaoPadraoWidget(
        std::nullopt, [this] { Async::iniciar(_iniciar()); }, QStringLiteral("Iniciar"), _cartaoFormulario);
    _iniciarBotao->setMinimumWidth(160);
    Teclado::marcarPrincipal(_iniciarBotao);
    botoes->addWidget(_voltar);
    botoes->addStretch(1);
    botoes->addWidget(_iniciarBotao);
    c->addLayout(botoes);
  }
  coluna->addWidget(_cartaoFormulario);

  // Run.
  _execucao = new QWidget(conteudo);
  _execucao->setObjectName(QStringLiteral("execucaoDiagnostico"));
  {
    auto* c = new QVBoxLayout(_execucao);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(16);
    _dados = new DadosDiagnosticoView(_execucao);
    c->addWidget(_dados);
    QWidget* cartao = PartesDiagnostico::cartaoBranco("cartaoProgresso", _execucao);
    auto* p = new QVBoxLayout(cartao);
    p->setContentsMargins(24, 20, 24, 20);
    p->setSpacing(10);
    _barra = new QProgressBar(cartao);
    _barra->setObjectName(QStringLiteral("barraProgresso"));
    // A range of 0..1000 steps the bar in tenths of a percent: a fraction of 0.4567 becomes 456.
    _barra->setRange(0, 1000);
    _barra->setTextVisible(false);
    _barra->setFixedHeight(5);
    _barra->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                         " QProgressBar::chunk { background: %2; border-radius: 2px; }")
                              .arg(Tema::contorno().name(), Tema::secundaria().name()));
    p->addWidget(_barra);
    _rotuloAndamento =
        rotulo(QString(), QStringLiteral("font-size: 18px; font-weight: bold; color: %1;").arg(primaria));
    _rotuloAndamento->setObjectName(QStringLiteral("rotuloAndamento"));
    p->addWidget(_rotuloAndamento);
    _textoFim = new QLabel(cartao);
    _textoFim->setObjectName(QStringLiteral("textoFim"));
    // Rich text lets the end time show in bold. _redesenhar escapes every piece it puts in.
    _textoFim->setTextFormat(Qt::RichText);
    _textoFim->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(primaria));
    p->addWidget(_textoFim);
    _botaoFim = new BotaoPadraoWidget(
        std::nullopt,
        [this] {
          // Clicks are ignored until all three tests have results and nothing is busy. Until then
          // the button shows a spinner.
          if (!pronto()) return;
          // Passes the state's current run, or null when there is none. With null,
          // _novoDiagnostico skips the wait.
          Async::iniciar(_novoDiagnostico(_estado ? _estado->diagnosticsModel() : nullptr));
        },
        static_cast<QWidget*>(nullptr), cartao);
    _botaoFim->setObjectName(QStringLiteral("botaoFimDiagnostico"));
    p->addWidget(_botaoFim, 0, Qt::AlignLeft);
    c->addWidget(cartao);
  }
  coluna->addWidget(_execucao);
  coluna->addStretch(1);

  _relogio = new QTimer(this);
  // Each second redraws the progress. _redesenhar starts the timer and stops it.
  _relogio->setInterval(std::chrono::seconds(1));
  connect(_relogio, &QTimer::timeout, this, &DiagnosticoView::_redesenhar);
  _redesenhar();
}

DiagnosticoView::~DiagnosticoView() = default;

std::shared_ptr<DiagnosticsModel> DiagnosticoView::_runMostrado() const {
  if (!_progresso || !_estado) return nullptr;
  // The run is held weakly. It counts only while it is still the state's current model.
  std::shared_ptr<DiagnosticsModel> run = _progresso->run.lock();
  // A run cleared or replaced elsewhere is no longer this screen's.
  return run && run == _estado->diagnosticsModel() ? run : nullptr;
}

DiagnosticoView::Vista DiagnosticoView::vista() const {
  // Busy takes precedence. After that the run part shows when there is a run to show, and the form
  // shows otherwise.
  if (_ocupado) return Vista::Carregando;
  return _runMostrado() ? Vista::Execucao : Vista::Formulario;
}

bool DiagnosticoView::pronto() const {
  // Ready means not busy and all three situations known, whether they passed or not.
  return !_ocupado && _testes && !_testes->situacaoGateway.isEmpty() && !_testes->situacaoGoogle.isEmpty() &&
         !_testes->situacaoNorvale.isEmpty();
}

double DiagnosticoView::valorProgresso() const {
  const std::shared_ptr<DiagnosticsModel> run = _runMostrado();
  if (!run) return 0.0;
  if (run->etapa == DiagnosticsModel::Finalizado) return 1.0;
  // With a start at 10:00, an end at 12:00 and agora() at 10:30, total is 7,200,000 ms and f is
  // 0.25. Before the start f is negative and after the end it passes 1, and both are clamped. A
  // finished stage or an empty or reversed span counts as complete.
  const qint64 total = _progresso->inicio.msecsTo(_progresso->fim);
  if (total <= 0) return 1.0;
  const double f = static_cast<double>(_progresso->inicio.msecsTo(agora())) / static_cast<double>(total);
  return std::clamp(f, 0.0, 1.0);
}

void DiagnosticoView::_atualizaPrevisaoHorarioTermino() {
  // The predicted end is now plus the chosen hours, formatted day/month/year hour:minute. It is
  // stored for _redesenhar and recomputed only when the duration changes or initAsync starts,
  // never on a tick.
  _previsao = QLocale(QLocale::English).toString(agora().addSecs(qint64(horas()) * 3600), QStringLiteral("dd/MM/yyyy HH:mm"));
  _redesenhar();
}

void DiagnosticoView::_definirLegendaBotao(const QString& legenda) {
  // The child is kept when the caption is unchanged and the button already has one. The first call
  // always builds a child, because the button starts empty.
  if (legenda == _legendaBotao && _botaoFim->child() != nullptr) return;
  _legendaBotao = legenda;
  // An empty caption means "not ready" and shows a white spinner in place of text.
  if (legenda.isEmpty()) {
    _botaoFim->setChild(new Spinner(Qt::white, 18));
    return;
  }
  auto* l = new QLabel(legenda);
  l->setTextFormat(Qt::PlainText);
  _botaoFim->setChild(l);
}

void DiagnosticoView::_redesenhar() {
  _status->mostrar(_testes.get());
  const Vista v = vista();
  QWidget* parte = v == Vista::Carregando ? _carregando : v == Vista::Formulario ? _cartaoFormulario : _execucao;
  // A part hidden with the focus would hand it to the window's next control (the sidebar), and a
  // key sent then lands there. The screen keeps it: on the busy text while it works, then on the
  // form's control that had it, else on the first control of what shows.
  QWidget* foco = QApplication::focusWidget();
  // The focus is leaving when it is inside this view but neither on the part about to show nor
  // within it.
  const bool focoSai = foco != nullptr && isAncestorOf(foco) && foco != parte && !parte->isAncestorOf(foco);
  // A form control losing the focus is remembered, so the form can give it back after a busy
  // spell.
  if (focoSai && _cartaoFormulario->isAncestorOf(foco)) _focoDoFormulario = foco;
  _voltarDaEspera->setVisible(v == Vista::Carregando && _aguardandoRelatorio);
  // The new part is shown before the others are hidden, so the focus can move into it while the
  // old part is still visible.
  parte->setVisible(true);
  if (focoSai) {
    if (v == Vista::Carregando) {
      _carregando->setFocus(Qt::OtherFocusReason);
    } else if (v == Vista::Formulario && _focoDoFormulario && _focoDoFormulario->isVisibleTo(parte) &&
               _focoDoFormulario->isEnabled()) {
      _focoDoFormulario->setFocus(Qt::OtherFocusReason);
    } else {
      Teclado::focarInicio(parte);
    }
  }
  for (QWidget* w : {_carregando, _cartaoFormulario, _execucao})
    if (w != parte) w->setVisible(false);
  if (_textoPrevisao->text() != _previsao) _textoPrevisao->setText(_previsao);

  const std::shared_ptr<DiagnosticsModel> run = _runMostrado();
  // With no run to show there is nothing to tick, so the clock stops and the run part keeps its
  // last content.
  if (!run) {
    _relogio->stop();
    return;
  }
  // The clock runs only while the screen is shown: a screen under another one in the
  // navigator, or hidden with the window, redraws when it comes back.
  if (!isVisible()) {
    _relogio->stop();
  } else if (!_relogio->isActive()) {
    _relogio->start();
  }
  _dados->mostrar(run.get());
  const double valor = valorProgresso();
  const bool finalizado = run->etapa == DiagnosticsModel::Finalizado;
  // A value of 0.25 sets the bar to 250 of 1000.
  _barra->setValue(static_cast<int>(valor * _barra->maximum()));
  // Reads "Finalizado!" once the time is up, even before the run's stage reports that it has
  // finished.
  _rotuloAndamento->setText(finalizado || valor >= 1.0 ? QStringLiteral("Finalizado!") : QStringLiteral("Em andamento"));
  const QString fim = QLocale(QLocale::English).toString(run->dataFinal, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  // The fixed text is escaped too, so the whole label stays valid rich text and only the time is
  // bold.
  const QString texto = (finalizado ? QStringLiteral("O teste foi finalizado as ") : QStringLiteral("O teste será finalizado as "))
                            .toHtmlEscaped() +
                        QStringLiteral("<b>%1</b>").arg(fim.toHtmlEscaped());
  if (_textoFim->text() != texto) _textoFim->setText(texto);
  // While the tests are pending or the screen is busy, the end button shows a spinner.
  if (!pronto()) {
    _definirLegendaBotao(QString());
  } else {
    // The caption follows the elapsed time, not the stage. At 100 % the same button offers a new
    // diagnosis.
    _definirLegendaBotao(valor >= 1.0 ? QStringLiteral("Iniciar um novo diagnóstico?")
                                      : QStringLiteral("Clique aqui para finalizar agora"));
  }
}

void DiagnosticoView::showEvent(QShowEvent* event) {
  // Every show follows the state again through seguirEstado, with _redesenhar as the callback, and
  // then redraws at once.
  seguirEstado(this, _estado, [this] { _redesenhar(); });
  _redesenhar();
  QWidget::showEvent(event);
  // initAsync runs at most once per view, and only after a state has been found.
  if (!_iniciado && _estado) {
    _iniciado = true;
    Async::iniciar(initAsync());
  }
}

void DiagnosticoView::hideEvent(QHideEvent* event) {
  // Hiding stops the tick. _redesenhar restarts it when the view shows again and a run is still
  // shown.
  _relogio->stop();
  QWidget::hideEvent(event);
}

void DiagnosticoView::resizeEvent(QResizeEvent* event) {
  if (QWidget* w = window()) {
    // For a window 800 high the busy part takes at least 530 and the form at least 590. Both are
    // clamped at 0.
    _carregando->setMinimumHeight(std::max(0, w->height() - 150 - 120));
    _cartaoFormulario->setMinimumHeight(std::max(0, w->height() - 210));
  }
  QWidget::resizeEvent(event);
}

QCoro::Task<void> DiagnosticoView::initAsync() {
  QPointer<DiagnosticoView> self(this);
  // Resets the duration to the first entry and shows the busy part while the tests run.
  _duracao = 0;
  _ocupado = true;
  _redesenhar();
  _atualizaPrevisaoHorarioTermino();
  // Tasks are named, never temporaries of a co_await expression: g++ 12 destroys those twice.
  QCoro::Task<void> testar = _testar();
  co_await testar;
  // Stops here when the view was deleted during the tests.
  if (!self) co_return;
  // With null, this adopts the state's current run if it is still going, so a screen reopened
  // during a run shows its progress.
  _iniciaProgresso(nullptr);
  _ocupado = false;
  _redesenhar();
}

QCoro::Task<void> DiagnosticoView::_testar() {
  QPointer<DiagnosticoView> self(this);
  // Each call takes a new round number. Only the latest round's results are kept, so an older
  // round that finishes late is dropped.
  const int rodada = ++_rodadaTestes;
  // The tests keep their object alive in this frame, whatever becomes of the screen.
  auto testes = std::make_shared<DiagnosticsRoute>();
  QCoro::Task<void> gateway = testes->pegaGateway();
  co_await gateway;
  QCoro::Task<void> enderecos = testes->validaEnderecos();
  co_await enderecos;
  if (!self || rodada != _rodadaTestes) co_return;
  _testes = testes;
  _redesenhar();
}

QCoro::Task<void> DiagnosticoView::_iniciar() {
  QPointer<DiagnosticoView> self(this);
  // Every field shows its message, whatever the tests gave.
  const bool valido = _form->validate();
  // Without results all three entries are empty, so none passes and the retry dialog is offered.
  const QStringList situacoes = _testes ? QStringList{_testes->situacaoGateway, _testes->situacaoGoogle,
                                                      _testes->situacaoNorvale}
                                        : QStringList{QString(), QString(), QString()};
  const auto passados = std::count_if(situacoes.begin(), situacoes.end(), &DiagnosticsRoute::passou);

  if (valido && passados == 3) {
    // Checked after validation, so the messages still show. A second tap while busy, or a screen
    // with no state, does nothing.
    if (_ocupado || !_estado) co_return;
    _ocupado = true;
    _redesenhar();
    WindowsInfoRoute inventario;
    // Printers first, then hardware, one after the other on the same inventory object. Each step
    // checks that the view still exists.
    QCoro::Task<InfosModel> dumpImpressoras = inventario.pegainformacaowindows(_impressoras);
    InfosModel impressoras = co_await dumpImpressoras;
    if (!self) co_return;
    QCoro::Task<InfosModel> dumpHardware = inventario.pegainformacaowindows(_hardware);
    InfosModel hardware = co_await dumpHardware;
    if (!self) co_return;
    _impressoras = std::move(impressoras);
    _hardware = std::move(hardware);
    _ocupado = false;
    _redesenhar();
    if (!_estado) co_return;

    // The end time counts from now, after the inventory finished, not from the tap.
    const QDateTime fim = agora().addSecs(qint64(horas()) * 3600);
    auto run = std::make_shared<DiagnosticsModel>(
        _cNome->text(), _cEmpresa->text(), _cTelefone->text(), _cEmail->text(), fim, _impressoras, _hardware,
        InfosModel{.endereco = _testes->enderecoGateway}, InfosModel{.endereco = _testes->enderecoGoogle},
        InfosModel{.endereco = _testes->enderecoNorvale});
    // The state takes the run (stage 1) before its first suspension, so the progress below
    // finds it running.
    Async::iniciar(_estado->setDiagnosticsModel(run));
    // Stops here when the view was deleted.
    if (!self) co_return;
    // Captures the new run and its start and end times, then switches to the run part.
    _iniciaProgresso(run);
    _ocupado = false;
    _redesenhar();
  } else if (passados == 0) {
    // The callback captures the QPointer and not `this`, so it does nothing once the view is gone.
    DialogsRoute::Callback novosTestes = [self]() -> QCoro::Task<void> {
      if (!self) co_return;
      // The boxes show their spinners again until the new results arrive.
      self->_testes.reset();
      self->_redesenhar();
      QCoro::Task<void> testar = self->_testar();
      co_await testar;
    };
    QCoro::Task<void> aviso = DialogsRoute::defaultCallbackDialog(this, std::move(novosTestes));
    co_await aviso;
  }
  // Otherwise (a field missing, or tests that disagree) the form shows its messages and the
  // run does not start.
}

void DiagnosticoView::_iniciaProgresso(std::shared_ptr<DiagnosticsModel> run) {
  // With null, the state's current run is used.
  if (!run && _estado) run = _estado->diagnosticsModel();
  // With no run, or a finished one, _progresso stays as it was and the screen keeps its other
  // part.
  if (!run || run->etapa == DiagnosticsModel::Finalizado) return;
  // Progress is measured against the start and end read at capture time.
  _progresso = Progresso{run, run->dataInicial, run->dataFinal};
  // Each run view starts on the first tab.
  _dados->selecionarAba(1);
  _redesenhar();
}

QCoro::Task<void> DiagnosticoView::_novoDiagnostico(std::shared_ptr<DiagnosticsModel> run) {
  QPointer<DiagnosticoView> self(this);
  // The state is held in a guarded pointer, so the wait below stops if the state is destroyed.
  QPointer<WidgetUpdateRoute> estado = _estado;
  _ocupado = true;
  // The wait's "Voltar" appears only while a run is being ended, since only then does a report
  // open later on its own.
  _aguardandoRelatorio = run != nullptr;
  _redesenhar();
  // Finishes the run only when this screen has captured one.
  if (_progresso && estado) estado->finisihDiagnosticsModel();
  // The state tells when the report is done; the one-second bound keeps the wait going should
  // that notice be missed.
  while (run && run->etapa != DiagnosticsModel::Finalizado && estado) {
    // Wakes on the state's changed signal or after one second, whichever comes first, and then
    // checks the stage again.
    QCoro::Task<bool> mudou = Async::sinalOuPrazo(estado.data(), &WidgetUpdateRoute::changed, std::chrono::seconds(1));
    co_await mudou;
    if (!self) co_return;
  }
  // The model is cleared whether this screen ended the run or it finished on its own.
  if (estado) estado->clearDiagnosticsModel();
  _aguardandoRelatorio = false;
  _ocupado = false;
  // With the progress reset and nothing busy, the form shows again.
  _progresso.reset();
  _redesenhar();
}
