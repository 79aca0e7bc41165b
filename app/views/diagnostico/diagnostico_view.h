#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/acesso.h"
#include "models/diagnostics_model.h"
#include "routes/diagnostics_route.h"

class BotaoPadraoWidget;
class CampoTextoWidget;
class DadosDiagnosticoView;
class DropdownPesquisaWidget;
class Form;
class QPushButton;
class Spinner;
class TextController;
class WidgetUpdateRoute;

// One address test of the run screen: the title over a spinner while the test has no result,
// else the status text, in the secondary colour for a passed test and the error colour otherwise.
class ItemStatusWidget : public QWidget {
  Q_OBJECT
 public:
  explicit ItemStatusWidget(const QString& titulo, QWidget* parent = nullptr);
  void mostrar(const QString& situacao);

  QLabel* titulo() const { return _titulo; }
  QLabel* situacao() const { return _situacao; }
  Spinner* spinner() const { return _spinner; }

 private:
  QLabel* _titulo;
  QLabel* _situacao;
  Spinner* _spinner;
};

// The three address tests side by side: "NORVALE", "Rede local", "Google".
class StatusWidget : public QWidget {
  Q_OBJECT
 public:
  explicit StatusWidget(QWidget* parent = nullptr);
  // None: no tests yet (three spinners).
  void mostrar(const DiagnosticsRoute* testes);

  ItemStatusWidget* norvale() const { return _norvale; }
  ItemStatusWidget* redeLocal() const { return _redeLocal; }
  ItemStatusWidget* google() const { return _google; }

 private:
  ItemStatusWidget* _norvale;
  ItemStatusWidget* _redeLocal;
  ItemStatusWidget* _google;
};

// "/diagnostico" (inside the frame "Diagnóstico"): tests the three addresses, takes the contact
// data and the duration, starts a run, and while the app holds one shows its live results, its
// progress from the clock (updated each second) and the button that ends it. The run belongs to
// the app-wide state: leaving the screen does not stop it, and the screen resumes it when opened
// again. The view shown follows the screen's state, never the progress value.
class DiagnosticoView : public QWidget {
  Q_OBJECT
 public:
  enum class Vista { Carregando, Formulario, Execucao };

  // `acesso`: the access chosen on the notice; its company and user names fill the form.
  explicit DiagnosticoView(std::optional<Acesso> acesso, QWidget* parent = nullptr);
  ~DiagnosticoView() override;

  // Test seam: the clock of every DiagnosticoView (none: the system's local time).
  static void definirRelogio(std::function<QDateTime()> relogio);
  static QDateTime agora();

  // "1 Hora", then "2 Horas" to "10 Horas".
  static QStringList itemsHoras();

  // The screen's operations, as its controls run them.
  QCoro::Task<void> initAsync();
  QCoro::Task<void> _iniciar();
  // Shows the progress of `run`, or of the app's current run when none; a finished run or no
  // run leaves the screen as it is.
  void _iniciaProgresso(std::shared_ptr<DiagnosticsModel> run);
  QCoro::Task<void> _novoDiagnostico(std::shared_ptr<DiagnosticsModel> run);
  void _atualizaPrevisaoHorarioTermino();

  Vista vista() const;
  bool ocupado() const { return _ocupado; }
  // Not busy, tests done and every status text filled.
  bool pronto() const;
  int horas() const { return _duracao + 1; }
  QString previsaoTermino() const { return _previsao; }
  // The progress from 0 to 1 (1 once the current run is finished); 0 without a run shown.
  double valorProgresso() const;
  const DiagnosticsRoute* testes() const { return _testes.get(); }
  const InfosModel& impressoras() const { return _impressoras; }
  const InfosModel& hardware() const { return _hardware; }

  StatusWidget* status() const { return _status; }
  QWidget* carregando() const { return _carregando; }
  Form* formulario() const { return _form; }
  CampoTextoWidget* empresa() const { return _empresa; }
  CampoTextoWidget* nome() const { return _nome; }
  CampoTextoWidget* telefone() const { return _telefone; }
  CampoTextoWidget* email() const { return _email; }
  DropdownPesquisaWidget* duracao() const { return _duracaoCampo; }
  QLabel* textoPrevisao() const { return _textoPrevisao; }
  QPushButton* voltar() const { return _voltar; }
  BotaoPadraoWidget* iniciar() const { return _iniciarBotao; }
  QWidget* execucao() const { return _execucao; }
  DadosDiagnosticoView* dados() const { return _dados; }
  QProgressBar* barra() const { return _barra; }
  QLabel* rotuloAndamento() const { return _rotuloAndamento; }
  QLabel* textoFim() const { return _textoFim; }
  BotaoPadraoWidget* botaoFim() const { return _botaoFim; }

  static constexpr const char* kCarregando =
      "Carregando as ferramentas de diagnóstico de rede. Por favor, aguarde.";

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Progresso {
    std::weak_ptr<DiagnosticsModel> run;
    QDateTime inicio;
    QDateTime fim;
  };

  void _redesenhar();
  QCoro::Task<void> _testar();
  std::shared_ptr<DiagnosticsModel> _runMostrado() const;
  void _definirLegendaBotao(const QString& legenda);

  std::optional<Acesso> _acesso;
  QPointer<WidgetUpdateRoute> _estado;
  bool _iniciado = false;
  bool _ocupado = false;
  std::shared_ptr<DiagnosticsRoute> _testes;
  // Only the latest round of tests is kept.
  int _rodadaTestes = 0;
  int _duracao = 0;
  InfosModel _impressoras;
  InfosModel _hardware;
  QString _previsao;
  std::optional<Progresso> _progresso;
  QTimer* _relogio;

  TextController* _cEmpresa;
  TextController* _cNome;
  TextController* _cTelefone;
  TextController* _cEmail;

  StatusWidget* _status;
  QWidget* _carregando;
  QWidget* _cartaoFormulario;
  // The form's control that had the focus when the form was last hidden.
  QPointer<QWidget> _focoDoFormulario;
  Form* _form;
  CampoTextoWidget* _empresa;
  CampoTextoWidget* _nome;
  CampoTextoWidget* _telefone;
  CampoTextoWidget* _email;
  DropdownPesquisaWidget* _duracaoCampo;
  QLabel* _textoPrevisao;
  QPushButton* _voltar;
  // The way out of the busy view while it waits for a report, which may take as long as the
  // service takes to answer; hidden otherwise.
  QPushButton* _voltarDaEspera;
  bool _aguardandoRelatorio = false;
  BotaoPadraoWidget* _iniciarBotao;
  QWidget* _execucao;
  DadosDiagnosticoView* _dados;
  QProgressBar* _barra;
  QLabel* _rotuloAndamento;
  QLabel* _textoFim;
  BotaoPadraoWidget* _botaoFim;
  QString _legendaBotao;
};
