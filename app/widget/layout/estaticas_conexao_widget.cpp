/*
 * Builds the sidebar's link-quality box from four rich-text labels and fills it from one quality
 * report. qualidadeAtual turns the app-wide state into a report, and mostrar writes that report
 * into the labels and keeps it in _atual, which the colour lookup reads back. The free functions
 * turn the report's numbers into the shown text.
 */
#include "widget/layout/estaticas_conexao_widget.h"

#include <QVBoxLayout>

#include "routes/widget_update_route.h"
#include "widget/tema.h"

// Classes 1 to 4 each map to a fixed opaque colour. An absent class, 0 (the default in
// QualidadeConexao) or any other number gives none, so the label keeps the text style's colour.
std::optional<QRgb> qualityColour(std::optional<int> classe) {
  if (!classe) return std::nullopt;
  switch (*classe) {
    case 1: return 0xFF9C0000;
    case 2: return 0xFFBD9400;
    case 3: return 0xFF085294;
    case 4: return 0xFF397B21;
    default: return std::nullopt;
  }
}

// The 'f' format with precision 1 always gives one decimal: 57 becomes "57.0%".
QString formatTaxa(double taxa) { return QString::number(taxa, 'f', 1) + QLatin1Char('%'); }

QString formatLatencia(int latencia) { return QString::number(latencia) + QStringLiteral("ms"); }

namespace {

// Each line is rich text so its caption can be bold; the label is owned by pai.
QLabel* linha(QWidget* pai) {
  auto* l = new QLabel(pai);
  l->setTextFormat(Qt::RichText);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  return l;
}

// Escapes the text before wrapping it, so characters such as < in a label show as themselves
// instead of as markup.
QString negrito(const QString& texto) { return QStringLiteral("<b>") + texto.toHtmlEscaped() + QStringLiteral("</b>"); }

}  // namespace

EstaticasConexaoWidget::EstaticasConexaoWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EstaticasConexaoWidget"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(2);
  _titulo = linha(this);
  _taxa = linha(this);
  _latencia = linha(this);
  _qualidade = linha(this);
  for (QLabel* l : {_titulo, _taxa, _latencia, _qualidade}) coluna->addWidget(l);
  _titulo->setText(negrito(QStringLiteral("Estatíscas de conexão")));
  // Fills the value lines at once, so the box shows its captions before the first report arrives.
  mostrar(std::nullopt);
}

std::optional<QRgb> EstaticasConexaoWidget::_corQualidade() const {
  if (!_atual) return std::nullopt;
  return qualityColour(_atual->classe);
}

void EstaticasConexaoWidget::mostrar(const std::optional<QualidadeConexao>& qualidade) {
  // Stored before the colour is looked up, because _corQualidade reads _atual.
  _atual = qualidade;
  const QString taxa = qualidade ? formatTaxa(qualidade->taxaSucesso) : QString();
  const QString latencia = qualidade ? formatLatencia(qualidade->mediaLatencia) : QString();
  const QString rotulo = qualidade ? qualidade->rotulo : QString();
  // Values are escaped and captions are bold; with no report each line shows only its caption.
  _taxa->setText(negrito(QStringLiteral("Taxa de sucesso: ")) + taxa.toHtmlEscaped());
  _latencia->setText(negrito(QStringLiteral("Média de latência: ")) + latencia.toHtmlEscaped());
  QString valor = negrito(rotulo);
  // With a class from 1 to 4 the bold label is wrapped in a span of that colour, giving <span
  // style="color:#rrggbb"><b>label</b></span>.
  if (const auto cor = _corQualidade()) {
    valor = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(QColor::fromRgba(*cor).name(), valor);
  }
  _qualidade->setText(negrito(QStringLiteral("Qualidade: ")) + valor);
}

std::optional<QualidadeConexao> EstaticasConexaoWidget::qualidadeAtual(const WidgetUpdateRoute* estado) {
  if (estado == nullptr) return std::nullopt;
  const auto& infos = estado->connectionModel().infos;
  if (!infos) return std::nullopt;
  // The state's quality pair gives the class (first) and the label (second).
  return QualidadeConexao{infos->taxaSucesso, infos->mediaLatencia, infos->qualidade.first, infos->qualidade.second};
}
