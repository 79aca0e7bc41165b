#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class EstaticasConexaoWidget;
class WidgetUpdateRoute;

// Active rule of a sidebar item: the page's route name exists and contains one of `rotas`.
bool isItemActive(const QString& routeName, const QStringList& rotas);
// Routes of the "Diagnóstico" item: straight to the run screen while a run is in stage 1.
QStringList diagnosticoRotas(std::optional<int> etapa);

// The small logo at the top of the sidebar (180 x 32).
class LogotipoWidget : public QLabel {
  Q_OBJECT
 public:
  explicit LogotipoWidget(QWidget* parent = nullptr);
};

// One navigation item: picture then title; pressing it pushes the first of its routes.
class ItemSidebarWidget : public QPushButton {
  Q_OBJECT
 public:
  ItemSidebarWidget(QString icone, QString iconeAtivo, QString titulo, QStringList rotas, QWidget* parent = nullptr);

  void setRotas(const QStringList& rotas) { _rotas = rotas; }
  const QStringList& rotas() const { return _rotas; }
  // Updates the look in place for the route name of the page that holds the sidebar.
  void atualizar(const QString& routeName);
  bool ativo() const { return _ativo; }
  const QString& titulo() const { return _titulo; }

 private:
  void _aplicarAparencia();

  QString _icone;
  QString _iconeAtivo;
  QString _titulo;
  QStringList _rotas;
  bool _ativo = false;
  bool _montado = false;
};

// The fixed left column of the frame: logo, the four items, the link-quality box and the
// accesses-update button.
class SidebarWidget : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarWidget(QWidget* parent = nullptr);

  static constexpr int kLargura = 250;

  // Updates items and box in place (called on every notification of the state).
  void atualizar(const QString& routeName, const WidgetUpdateRoute* estado);

  // Stage of the current diagnostics run of the state, or none.
  static std::optional<int> etapaDiagnostico(const WidgetUpdateRoute* estado);

  // What "ATUALIZAR ACESSOS" opens, given the context it was pressed in. The accesses-update
  // dialog sets it; until then the button does nothing.
  using AcaoAtualizar = std::function<void(QWidget* context)>;
  static void definirAtualizarAcessos(AcaoAtualizar acao);

  QList<ItemSidebarWidget*> itens() const { return _itens; }
  ItemSidebarWidget* item(const QString& titulo) const;
  EstaticasConexaoWidget* estatisticas() const { return _estatisticas; }
  QPushButton* botaoAtualizar() const { return _atualizar; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<ItemSidebarWidget*> _itens;
  ItemSidebarWidget* _diagnostico;
  EstaticasConexaoWidget* _estatisticas;
  QPushButton* _atualizar;
};
