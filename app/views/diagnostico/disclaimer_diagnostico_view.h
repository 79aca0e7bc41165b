#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "models/acesso.h"

class BotaoPadraoWidget;
class DropdownPesquisaWidget;
class QVBoxLayout;
class WidgetUpdateRoute;

// One bullet of the notice: a small black dot, then the text (primary colour, 16 px) whose
// bold parts are given apart.
class ItemListaDisclaimerDiagnosticoView : public QWidget {
  Q_OBJECT
 public:
  // `partes` alternate plain and bold, starting with plain.
  explicit ItemListaDisclaimerDiagnosticoView(const QStringList& partes, QWidget* parent = nullptr);
  QLabel* texto() const { return _texto; }

 private:
  QLabel* _texto;
};

// "/diagnostico/disclaimer" (inside the frame "Diagnóstico"): what a diagnostics run collects
// and sends, the choice of the access whose data identifies the report (only when there are
// accesses) and "Eu concordo", which opens the run screen with that access.
class DisclaimerDiagnosticoView : public QWidget {
  Q_OBJECT
 public:
  explicit DisclaimerDiagnosticoView(QWidget* parent = nullptr);

  const std::optional<Acesso>& acesso() const { return _acesso; }
  // nullptr while the state holds no access.
  DropdownPesquisaWidget* dropdown() const { return _dropdown; }
  QWidget* selecao() const { return _selecao; }
  BotaoPadraoWidget* concordar() const { return _concordar; }

  // Opens "/diagnostico" with {"acesso": the chosen access, or a null value}.
  void _concodar();
  // Follows the state's access list: the chosen access stays while it is in it, else none.
  void atualizar();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<WidgetUpdateRoute> _estado;
  std::optional<Acesso> _acesso;
  bool _primeiroQuadro = true;
  QList<Acesso> _acessosMostrados;
  QWidget* _cartao;
  QWidget* _selecao;
  QVBoxLayout* _colunaSelecao;
  DropdownPesquisaWidget* _dropdown = nullptr;
  BotaoPadraoWidget* _concordar;
};
