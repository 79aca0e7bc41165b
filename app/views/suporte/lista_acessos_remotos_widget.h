#pragma once

#include <QList>
#include <QPushButton>
#include <QStackedLayout>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "updates/acesso_remoto.h"
#include "widget/form/form.h"

class DropdownPesquisaWidget;
class Spinner;

// The "Acesso instantâneo" list: the analysts published by the service, a drop-down to pick one
// and "Baixar", which after a confirmation hands the entry to the support-tool download. The
// list loads once when the widget is built. The spinner on "Baixar" is a fixed indication: it
// shows for `duracaoBaixando` from the first confirmation and does not follow the download,
// whose errors go to the app's error hook.
class ListaAcessosRemotosWidget : public QWidget {
  Q_OBJECT
 public:
  using Procedimento = std::function<QCoro::Task<void>(AcessoRemoto)>;

  struct Config {
    Procedimento procedimento;  // none: AcessoRemotoRoute::processRun
    std::chrono::milliseconds duracaoBaixando{10000};
  };

  explicit ListaAcessosRemotosWidget(Config config, QWidget* parent = nullptr);
  explicit ListaAcessosRemotosWidget(QWidget* parent = nullptr) : ListaAcessosRemotosWidget(Config(), parent) {}

  bool carregando() const { return _carregando; }
  bool baixando() const { return _baixando; }
  const std::optional<QList<AcessoRemoto>>& lista() const { return _lista; }
  DropdownPesquisaWidget* dropdown() const { return _dropdown; }
  QPushButton* botaoBaixar() const { return _botao; }
  QWidget* rotuloErro() const { return _erro; }

  static constexpr QRgb kAzul = 0xFF49ADFF;

 private:
  QCoro::Task<void> _listaAcessoRemoto();
  QCoro::Task<void> _baixar();
  void _mostrar();
  void _montarFormulario();

  Config _config;
  std::optional<QList<AcessoRemoto>> _lista;
  bool _carregando = false;
  bool _baixando = false;
  std::optional<AcessoRemoto> _selecionado;

  QStackedLayout* _pilha;
  QWidget* _espera;
  QWidget* _erro;
  Form* _formKey = nullptr;
  DropdownPesquisaWidget* _dropdown = nullptr;
  QPushButton* _botao = nullptr;
  Spinner* _spinnerBotao = nullptr;
};

// The confirmation before a download: "Cancelar" closes it with false; "Baixar" starts the
// download without waiting for it and closes it with true.
class ConfirmarDownloadDialog : public QWidget {
  Q_OBJECT
 public:
  ConfirmarDownloadDialog(AcessoRemoto acessoRemoto, ListaAcessosRemotosWidget::Procedimento procedimento,
                          QWidget* parent = nullptr);
  QPushButton* botaoCancelar() const { return _cancelar; }
  QPushButton* botaoBaixar() const { return _baixar; }

 private:
  AcessoRemoto _acessoRemoto;
  QPushButton* _cancelar;
  QPushButton* _baixar;
};

// Shows the confirmation on the navigator of `context` (not closed by a tap outside) and gives
// its result.
QCoro::Task<bool> confirmarDownloadDialog(QWidget* context, AcessoRemoto acessoRemoto,
                                          ListaAcessosRemotosWidget::Procedimento procedimento);
