#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/diagnostics_model.h"

class QStackedWidget;

// One statistics line: a small black dot, then "label: value" (16 px, black).
class ItemDadosDiagnosticoWidget : public QWidget {
  Q_OBJECT
 public:
  explicit ItemDadosDiagnosticoWidget(const QString& rotulo, QWidget* parent = nullptr);
  const QString& rotulo() const { return _rotulo; }
  // "label: value"; the label is set once, only the value changes.
  QString texto() const { return _texto->text(); }
  void definirValor(const QString& valor);

 private:
  QString _rotulo;
  QLabel* _texto;
};

// "Aguarde alguns minutos para iniciar o resumo em tempo real..." (16 px, centred, primary).
class AguardeDiagnosticoWidget : public QLabel {
  Q_OBJECT
 public:
  explicit AguardeDiagnosticoWidget(QWidget* parent = nullptr);
  static constexpr const char* kTexto = "Aguarde alguns minutos para iniciar o resumo em tempo real...";
};

// The live figures of one ping target of the current run: the waiting text until the target's
// first statistics arrive, then thirteen lines updated in place on every report.
class TargetPanel : public QWidget {
  Q_OBJECT
 public:
  using CampoEstatisticas = std::optional<PingStatisticsModel> DiagnosticsModel::*;
  using CampoLinhas = InfosModel DiagnosticsModel::*;

  TargetPanel(QString titulo, CampoEstatisticas estatisticas, CampoLinhas linhas, QWidget* parent = nullptr);

  const QString& titulo() const { return _titulo; }
  // Shows the target's figures of `run` (none: no run).
  void mostrar(const DiagnosticsModel* run);

  bool aguardando() const { return _aguarde->isVisibleTo(this); }
  const QList<ItemDadosDiagnosticoWidget*>& itens() const { return _itens; }
  AguardeDiagnosticoWidget* aguarde() const { return _aguarde; }

  // The thirteen values, in the order of the lines, for one target's statistics and address.
  static QStringList valores(const PingStatisticsModel& e, const std::optional<QString>& endereco);
  static const QStringList& rotulos();

 private:
  QString _titulo;
  CampoEstatisticas _estatisticas;
  CampoLinhas _linhas;
  AguardeDiagnosticoWidget* _aguarde;
  QWidget* _dados;
  QList<ItemDadosDiagnosticoWidget*> _itens;
};

// Tab 1: the service target.
class NorvaleDadosDiagnosticoWidget : public TargetPanel {
  Q_OBJECT
 public:
  explicit NorvaleDadosDiagnosticoWidget(QWidget* parent = nullptr);
};

// Tab 2: the gateway target.
class RedeLocalDadosDiagnosticoWidget : public TargetPanel {
  Q_OBJECT
 public:
  explicit RedeLocalDadosDiagnosticoWidget(QWidget* parent = nullptr);
};

// Tab 3: the public host target.
class GoogleDadosDiagnosticoWidget : public TargetPanel {
  Q_OBJECT
 public:
  explicit GoogleDadosDiagnosticoWidget(QWidget* parent = nullptr);
};

// A tab head on a white tab shape; its label is bold while selected.
class ItemTopoDados : public QPushButton {
  Q_OBJECT
 public:
  explicit ItemTopoDados(const QString& rotulo, QWidget* parent = nullptr);
  void definirSelecionado(bool selecionado);
  bool selecionado() const { return _selecionado; }

 private:
  bool _selecionado = false;
  bool _montado = false;
};

// The live results of a run inside the run screen: the tab heads "NORVALE", "Rede local" and
// "Google" over a white card with the selected target's panel. Every panel follows the run, so
// switching tabs shows the latest figures at once.
class DadosDiagnosticoView : public QWidget {
  Q_OBJECT
 public:
  explicit DadosDiagnosticoView(QWidget* parent = nullptr);

  // 1 service (the default), 2 gateway, 3 public host.
  int aba() const { return _aba; }
  void selecionarAba(int aba);
  void mostrar(const DiagnosticsModel* run);

  ItemTopoDados* cabeca(int aba) const { return _cabecas.value(aba - 1); }
  TargetPanel* painel(int aba) const { return _paineis.value(aba - 1); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _aba = 1;
  QList<ItemTopoDados*> _cabecas;
  QList<TargetPanel*> _paineis;
  QFrame* _cartao;
  QStackedWidget* _pilha;
};
