#pragma once

#include <QVBoxLayout>
#include <QWidget>

// Pieces shared by the diagnostics screens.
namespace PartesDiagnostico {

// The small black dot in front of a bullet or a statistics line.
class Ponto : public QWidget {
 public:
  explicit Ponto(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A white box with rounded corners, named `nome` (its style sheet names it).
QWidget* cartaoBranco(const char* nome, QWidget* parent);

// Fills `tela` with a transparent scrolling area and gives the column of its content, with the
// screens' margins.
QVBoxLayout* colunaRolavel(QWidget* tela);

}  // namespace PartesDiagnostico
