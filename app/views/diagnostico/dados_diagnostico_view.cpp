/*
 * Builds the live-results area of a diagnostics run: three target panels, one per ping target,
 * stacked on a card under clickable tab heads. Each panel reaches its own statistics and address
 * through member pointers into DiagnosticsModel, so one run object feeds all three.
 * DadosDiagnosticoView::mostrar hands the run to every panel, not just the visible one, so
 * switching tabs needs no refresh. A panel shows the waiting label until its target's statistics
 * exist, then fills its thirteen lines from valores, whose order must match rotulos. Tabs are
 * numbered from 1, and selecionarAba keeps the head styles and the stacked page in step.
 */
#include "views/diagnostico/dados_diagnostico_view.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "routes/ping_worker.h"
#include "views/diagnostico/partes_diagnostico.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

// A count and its share with four decimals and a '.' whatever the locale: "1 (33.3333%)".
QString comPorcentagem(int total, double porcentagem) {
  // The share is printed as given, not scaled: the caller passes it already in percent, so 50.0
  // shows as "50.0000%".
  return QStringLiteral("%1 (%2%)").arg(total).arg(QString::number(porcentagem, 'f', 4));
}

// No space before the unit: 250 gives "250ms".
QString ms(int valor) { return QString::number(valor) + QStringLiteral("ms"); }

}  // namespace

// ---- lines ----

ItemDadosDiagnosticoWidget::ItemDadosDiagnosticoWidget(const QString& rotulo, QWidget* parent)
    : QWidget(parent), _rotulo(rotulo) {
  setObjectName(QStringLiteral("ItemDadosDiagnosticoWidget"));
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 2, 0, 2);
  linha->setSpacing(10);
  linha->addWidget(new PartesDiagnostico::Ponto(this), 0, Qt::AlignVCenter);
  _texto = new QLabel(this);
  // Plain text, so values from the model such as the last send's situation are never read as
  // markup.
  _texto->setTextFormat(Qt::PlainText);
  // Selectable so a user can copy a figure.
  _texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _texto->setStyleSheet(QStringLiteral("font-size: 16px; color: black;"));
  linha->addWidget(_texto, 1);
  // Starts as "label: " with an empty value, so the line is never blank before the first report.
  definirValor(QString());
}

void ItemDadosDiagnosticoWidget::definirValor(const QString& valor) {
  const QString texto = _rotulo + QStringLiteral(": ") + valor;
  // mostrar rewrites every line on each report; skipping unchanged text spares a relayout and
  // repaint for figures that did not move.
  if (_texto->text() != texto) _texto->setText(texto);
}

AguardeDiagnosticoWidget::AguardeDiagnosticoWidget(QWidget* parent) : QLabel(QString::fromUtf8(kTexto), parent) {
  setObjectName(QStringLiteral("AguardeDiagnosticoWidget"));
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
}

// ---- target panels ----

const QStringList& TargetPanel::rotulos() {
  // Built once on first call and shared by all panels. The order is a contract with valores:
  // mostrar pairs labels and values by position only.
  static const QStringList r = {
      QStringLiteral("Endereço IP"),
      QStringLiteral("Total de envios"),
      QStringLiteral("Total de sucessos"),
      QStringLiteral("Total de falhas"),
      QStringLiteral("Contagem de falhas consecutivas"),
      QStringLiteral("Máximo de falhas consecutivas"),
      QStringLiteral("Tempo último envio"),
      QStringLiteral("Tempo médio"),
      QStringLiteral("Tempo mínimo"),
      QStringLiteral("Tempo máximo"),
      QStringLiteral("Último Sucesso em"),
      QStringLiteral("Última Falha em"),
      QStringLiteral("Situação do último envio"),
  };
  return r;
}

QStringList TargetPanel::valores(const PingStatisticsModel& e, const std::optional<QString>& endereco) {
  // Gaps get fixed texts: no last send time gives "Falha", no success or failure time gives the
  // "Nenhum…" texts, and no address gives an empty value ("Endereço IP: ").
  return {
      endereco.value_or(QString()),
      QString::number(e.totalEnvios),
      comPorcentagem(e.totalSucessos, e.porcentagemSucessos),
      comPorcentagem(e.totalFalhas, e.porcentagemFalhas),
      QString::number(e.contadorFalhasConsecutivas),
      QString::number(e.maximoFalhasConsecutivas),
      e.tempoUltimoEnvio ? ms(*e.tempoUltimoEnvio) : QStringLiteral("Falha"),
      ms(e.tempoMedio),
      ms(e.tempoMinimo),
      ms(e.tempoMaximo),
      e.ultimoSucesso ? PingStats::carimbo(*e.ultimoSucesso) : QStringLiteral("Nenhum sucesso detectado"),
      e.ultimaFalha ? PingStats::carimbo(*e.ultimaFalha) : QStringLiteral("Nenhuma falha detectada"),
      e.situacaoUltimoEnvio,
  };
}

TargetPanel::TargetPanel(QString titulo, CampoEstatisticas estatisticas, CampoLinhas linhas, QWidget* parent)
    : QWidget(parent), _titulo(std::move(titulo)), _estatisticas(estatisticas), _linhas(linhas) {
  setObjectName(QStringLiteral("TargetPanel"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 20, 24, 20);
  _aguarde = new AguardeDiagnosticoWidget(this);
  // The waiting text and the data block both take stretch 1 in the same column; only one of them
  // is ever visible.
  coluna->addWidget(_aguarde, 1);
  _dados = new QWidget(this);
  auto* doDados = new QVBoxLayout(_dados);
  doDados->setContentsMargins(0, 0, 0, 0);
  doDados->setSpacing(4);
  for (const QString& r : rotulos()) {
    auto* item = new ItemDadosDiagnosticoWidget(r, _dados);
    _itens << item;
    doDados->addWidget(item);
  }
  doDados->addStretch(1);
  coluna->addWidget(_dados, 1);
  // Hidden at first, so a new panel shows only the waiting text until mostrar finds statistics.
  _dados->hide();
}

void TargetPanel::mostrar(const DiagnosticsModel* run) {
  // A null run is treated like a run whose target has no statistics yet: the waiting text shows.
  const std::optional<PingStatisticsModel>* e = run != nullptr ? &(run->*_estatisticas) : nullptr;
  const bool tem = e != nullptr && e->has_value();
  _aguarde->setVisible(!tem);
  _dados->setVisible(tem);
  // Hiding leaves the old values in the lines; they are overwritten as soon as statistics appear
  // again.
  if (!tem) return;
  const QStringList v = valores(**e, (run->*_linhas).endereco);
  // Relies on valores returning exactly as many entries as there are lines (thirteen).
  for (int i = 0; i < _itens.size(); ++i) _itens.at(i)->definirValor(v.at(i));
}

// Each subclass only fixes the tab title and the pair of run fields its panel reads.
NorvaleDadosDiagnosticoWidget::NorvaleDadosDiagnosticoWidget(QWidget* parent)
    : TargetPanel(QStringLiteral("NORVALE"), &DiagnosticsModel::estatisticasNorvale, &DiagnosticsModel::norvale,
                  parent) {}

RedeLocalDadosDiagnosticoWidget::RedeLocalDadosDiagnosticoWidget(QWidget* parent)
    : TargetPanel(QStringLiteral("Rede local"), &DiagnosticsModel::estatisticasGateway, &DiagnosticsModel::gateway,
                  parent) {}

GoogleDadosDiagnosticoWidget::GoogleDadosDiagnosticoWidget(QWidget* parent)
    : TargetPanel(QStringLiteral("Google"), &DiagnosticsModel::estatisticasGoogle, &DiagnosticsModel::google, parent) {}

// ---- tabs ----

ItemTopoDados::ItemTopoDados(const QString& rotulo, QWidget* parent) : QPushButton(rotulo, parent) {
  setObjectName(QStringLiteral("ItemTopoDados"));
  setCursor(Qt::PointingHandCursor);
  // Tab focus only, so clicking a head does not pull keyboard focus away.
  setFocusPolicy(Qt::TabFocus);
  Teclado::marcarSetasNaLinha(this);
  setMinimumHeight(44);
  definirSelecionado(false);
}

void ItemTopoDados::definirSelecionado(bool selecionado) {
  // _montado forces the first call, from the constructor, to apply the style even though false
  // equals the default; later calls with an unchanged state skip rebuilding the style sheet.
  if (_montado && selecionado == _selecionado) return;
  _montado = true;
  _selecionado = selecionado;
  setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; border-top-left-radius: 8px;"
                               " border-top-right-radius: 8px; padding: 10px 28px; font-size: 16px;"
                               " color: %1; font-weight: %2; }")
                    .arg(selecionado ? Tema::primaria().name() : Tema::terciaria().name(),
                         selecionado ? QStringLiteral("bold") : QStringLiteral("normal")));
}

DadosDiagnosticoView::DadosDiagnosticoView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DadosDiagnosticoView"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(0);
  auto* cabecas = new QHBoxLayout;
  cabecas->setContentsMargins(0, 0, 0, 0);
  cabecas->setSpacing(4);
  _cartao = new QFrame(this);
  _cartao->setObjectName(QStringLiteral("cartaoDados"));
  _cartao->setAttribute(Qt::WA_StyledBackground, true);
  // The top-left corner stays square because the first tab head sits flush on it.
  _cartao->setStyleSheet(QStringLiteral("#cartaoDados { background: white; border-radius: 5px;"
                                        " border-top-left-radius: 0; }"));
  auto* doCartao = new QVBoxLayout(_cartao);
  doCartao->setContentsMargins(0, 0, 0, 0);
  _pilha = new QStackedWidget(_cartao);
  doCartao->addWidget(_pilha);
  // Created without a parent; adding them to the stack below reparents them into the card.
  _paineis << new NorvaleDadosDiagnosticoWidget << new RedeLocalDadosDiagnosticoWidget
           << new GoogleDadosDiagnosticoWidget;
  for (int i = 0; i < _paineis.size(); ++i) {
    auto* cabeca = new ItemTopoDados(_paineis.at(i)->titulo(), this);
    // Tabs are 1-based and captured by value, so the second head always selects tab 2.
    const int aba = i + 1;
    connect(cabeca, &QPushButton::clicked, this, [this, aba] { selecionarAba(aba); });
    _cabecas << cabeca;
    cabecas->addWidget(cabeca);
    _pilha->addWidget(_paineis.at(i));
  }
  cabecas->addStretch(1);
  coluna->addLayout(cabecas);
  coluna->addWidget(_cartao, 1);
  // Also applies the bold style to the first head, since every head was built unselected.
  selecionarAba(1);
}

void DadosDiagnosticoView::selecionarAba(int aba) {
  // Out-of-range numbers, such as 0 or 4, leave the current tab untouched.
  if (aba < 1 || aba > _paineis.size()) return;
  _aba = aba;
  for (int i = 0; i < _cabecas.size(); ++i) _cabecas.at(i)->definirSelecionado(i + 1 == aba);
  _pilha->setCurrentIndex(aba - 1);
}

void DadosDiagnosticoView::mostrar(const DiagnosticsModel* run) {
  // Every panel is updated, so a hidden tab is already current when it is selected.
  for (TargetPanel* p : _paineis) p->mostrar(run);
}

void DadosDiagnosticoView::resizeEvent(QResizeEvent* event) {
  // At least half the window high.
  if (QWidget* w = window()) _cartao->setMinimumHeight(w->height() / 2);
  QWidget::resizeEvent(event);
}
