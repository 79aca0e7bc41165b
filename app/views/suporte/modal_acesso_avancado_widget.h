#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>

// The dialog behind the "Acesso avançado ativo" chip: switch the advanced access off, or save
// the log file. Its width follows the window (less 48, kept between 320 and 520).
class ModalAcessoAvancadoWidget : public QWidget {
  Q_OBJECT
 public:
  ModalAcessoAvancadoWidget(std::function<void()> aoDesativar, std::function<void()> aoBaixarLog,
                            int larguraJanela, QWidget* parent = nullptr);

  QPushButton* botaoDesativar() const { return _desativar; }
  QPushButton* botaoBaixarLog() const { return _baixarLog; }

 private:
  QPushButton* _desativar;
  QPushButton* _baixarLog;
};
