#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

class WidgetUpdateRoute;

// What the link-quality box shows of one report of the link-quality worker.
struct QualidadeConexao {
  double taxaSucesso = 0;
  int mediaLatencia = 0;
  int classe = 0;
  QString rotulo;
};

// The colour of a quality class (1 to 4); none for any other class.
std::optional<QRgb> qualityColour(std::optional<int> classe);
// "99.3%": one decimal, point separator, whatever the locale.
QString formatTaxa(double taxa);
// "57ms".
QString formatLatencia(int latencia);

// The live link-quality box of the sidebar: four lines, 16 px, primary colour.
class EstaticasConexaoWidget : public QWidget {
  Q_OBJECT
 public:
  explicit EstaticasConexaoWidget(QWidget* parent = nullptr);

  // Shows `qualidade`, or the four captions with empty values when there is none.
  void mostrar(const std::optional<QualidadeConexao>& qualidade);
  // The latest report of the app-wide state, or none.
  static std::optional<QualidadeConexao> qualidadeAtual(const WidgetUpdateRoute* estado);

  QLabel* linhaTaxa() const { return _taxa; }
  QLabel* linhaLatencia() const { return _latencia; }
  QLabel* linhaQualidade() const { return _qualidade; }
  // Colour of the current quality label, or none (the text style's colour).
  std::optional<QRgb> corQualidade() const { return _corQualidade(); }

 private:
  std::optional<QRgb> _corQualidade() const;

  std::optional<QualidadeConexao> _atual;
  QLabel* _titulo;
  QLabel* _taxa;
  QLabel* _latencia;
  QLabel* _qualidade;
};
