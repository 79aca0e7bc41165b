#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

class BotaoPadraoWidget;

// The result screen of a diagnostics report ("/diagnostico/finalizado", inside the frame
// "Diagnóstico"): the success or error picture, the title and the text with its line breaks,
// and "Fechar", which opens the diagnostics notice.
class DiagnosticoFinalizadoView : public QWidget {
  Q_OBJECT
 public:
  DiagnosticoFinalizadoView(QString title, QString text, bool error, QWidget* parent = nullptr);

  bool error() const { return _error; }
  QLabel* icone() const { return _icone; }
  QLabel* titulo() const { return _titulo; }
  QLabel* texto() const { return _texto; }
  BotaoPadraoWidget* fechar() const { return _fechar; }

  static constexpr const char* kIconeErro = "assets/icons/Erro no Cadastro de Novo Acesso.svg";
  static constexpr const char* kIconeSucesso = "assets/icons/Conclusão do Cadastro.svg";

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool _error;
  QWidget* _cartao;
  QLabel* _icone;
  QLabel* _titulo;
  QLabel* _texto;
  BotaoPadraoWidget* _fechar;
};
