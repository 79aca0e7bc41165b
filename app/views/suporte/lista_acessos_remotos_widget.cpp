/*
 * Loads the remote-access entries once and shows one of three pages: a spinner, an error text, or
 * a form with a searchable drop-down and a "Baixar" button. The constructor starts
 * _listaAcessoRemoto, which fills _lista and builds the form. _mostrar picks the page from
 * _carregando, _lista and _baixando, and runs after each of them changes. "Baixar" validates the
 * form and awaits confirmarDownloadDialog, whose dialog itself starts Config::procedimento on the
 * chosen entry. The button spinner then shows for a fixed time, and neither class awaits the
 * download task.
 */
#include "views/suporte/lista_acessos_remotos_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "controllers/publico_controller.h"
#include "infra/async.h"
#include "routes/acesso_remoto_route.h"
#include "routes/dialogs_route.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/spinner.h"
#include "widget/tema.h"
#include "widget/teclado.h"
#include "routes/navigator.h"
#include "infra/erro_app.h"
#include "widget/avisos.h"

namespace {

ListaAcessosRemotosWidget::Procedimento procedimentoPadrao() {
  return [](AcessoRemoto acesso) -> QCoro::Task<void> {
    AcessoRemotoRoute rota;
    try {
      co_await rota.processRun(std::move(acesso));
    } catch (const std::exception& e) {
      // The download runs on after the dialog has closed: its failure is told where it ends,
      // and still goes on to the app's error hook for the log.
      AvisoHost::mostrar(nullptr, textoDoErro(e));
      throw;
    }
  };
}

// Label of an entry in the drop-down: its usuario, or an empty QString when it has none.
QString textoDe(const AcessoRemoto& a) { return a.usuario.value_or(QString()); }

}  // namespace

ListaAcessosRemotosWidget::ListaAcessosRemotosWidget(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("ListaAcessosRemotosWidget"));
  // An empty Config::procedimento is replaced here, so the dialog is always handed a callable.
  if (!_config.procedimento) _config.procedimento = procedimentoPadrao();
  // The stack gets the wait and error pages now. The form page is added only after a load that
  // returned entries.
  _pilha = new QStackedLayout(this);
  _espera = new QWidget(this);
  auto* centro = new QHBoxLayout(_espera);
  centro->setContentsMargins(0, 8, 0, 8);
  centro->addWidget(new Spinner(Tema::primaria(), 28, _espera), 0, Qt::AlignCenter);
  // The same page covers a failed request and a successful answer with no entries.
  auto* erro = new QLabel(QStringLiteral("Erro ao retornar suportes."), this);
  erro->setObjectName(QStringLiteral("erroSuportes"));
  erro->setStyleSheet(QStringLiteral("font-size: 16px; color: red;"));
  _erro = erro;
  _pilha->addWidget(_espera);
  _pilha->addWidget(_erro);
  // Started and not awaited; _listaAcessoRemoto is called from the constructor only, so the list
  // loads once.
  Async::iniciar(_listaAcessoRemoto());
}

QCoro::Task<void> ListaAcessosRemotosWidget::_listaAcessoRemoto() {
  // Guards every use of this after the await, because the widget can be deleted while the request
  // runs.
  QPointer<ListaAcessosRemotosWidget> self(this);
  _carregando = true;
  _mostrar();
  std::optional<QList<AcessoRemoto>> recebida;
  try {
    PublicoController publico;
    const PublicUpdate resposta = co_await publico.listaAcessoRemoto();
    // Both an absent objeto and an empty list leave recebida empty. For example, an answer with
    // zero entries ends on "Erro ao retornar suportes." rather than on an empty drop-down.
    if (resposta.objeto && !resposta.objeto->isEmpty()) recebida = resposta.objeto;
  } catch (const std::exception&) {
    // No answer or an unreadable one: the error text stays.
  }
  // The widget is gone: no member is touched.
  if (!self) co_return;
  if (recebida) {
    _lista = std::move(recebida);
    // The form dereferences *_lista, so it is built only once a list has been stored.
    _montarFormulario();
  }
  _carregando = false;
  // With _carregando cleared, _mostrar now picks the error page or the form.
  _mostrar();
  if (Navigator* n = Navigator::of(this)) n->reverFoco(this);
}

void ListaAcessosRemotosWidget::_montarFormulario() {
  _formKey = new Form(this);
  _formKey->setObjectName(QStringLiteral("formSuportes"));
  auto* linha = new QHBoxLayout(_formKey);
  linha->setContentsMargins(0, 8, 0, 0);
  linha->setSpacing(16);
  // No initial value, items from *_lista labelled by textoDe. Each change is stored in
  // _selecionado. The validator rejects an empty choice with its message; _baixar calls validate()
  // before it goes on.
  _dropdown = DropdownPesquisa<AcessoRemoto>::criar(
      std::nullopt, QStringLiteral("Clique para selecionar o analista"), std::nullopt, *_lista, &textoDe,
      [this](std::optional<AcessoRemoto> a) { _selecionado = std::move(a); },
      [](const std::optional<AcessoRemoto>& a) -> std::optional<QString> {
        if (!a) return QStringLiteral("O suporte é obrigatório.");
        return std::nullopt;
      },
      _formKey);
  _dropdown->setFixedWidth(400);
  linha->addWidget(_dropdown, 0, Qt::AlignTop);

  // name() gives the #rrggbb form used in the style sheet; the alpha byte is not part of it.
  const QString azul = QColor::fromRgba(kAzul).name();
  _botao = new QPushButton(QStringLiteral("Baixar"), _formKey);
  _botao->setObjectName(QStringLiteral("botaoBaixarSuporte"));
  // Its caption gives way to a spinner while busy; its name stays.
  _botao->setAccessibleName(QStringLiteral("Baixar"));
  _botao->setCursor(Qt::PointingHandCursor);
  _botao->setMinimumSize(120, 44);
  _botao->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                       " border-radius: 5px; font-size: 16px; font-weight: 600; padding: 8px 20px; }"
                                       " QPushButton:hover { background: #F2F9FF; }")
                            .arg(azul));
  // The button gets a layout of its own so the spinner sits centred on it.
  auto* dentro = new QHBoxLayout(_botao);
  dentro->setContentsMargins(0, 0, 0, 0);
  _spinnerBotao = new Spinner(QColor::fromRgba(kAzul), 18, _botao);
  // Clicks on the spinner fall through to the button underneath.
  _spinnerBotao->setAttribute(Qt::WA_TransparentForMouseEvents);
  _spinnerBotao->hide();
  dentro->addWidget(_spinnerBotao, 0, Qt::AlignCenter);
  // Stays pressable while the spinner shows.
  connect(_botao, &QPushButton::clicked, this, [this] { Async::iniciar(_baixar()); });
  linha->addWidget(_botao, 0, Qt::AlignTop);
  linha->addStretch(1);
  _pilha->addWidget(_formKey);
}

// Precedence is loading, then no list, then the form. For example, a reload with _carregando set
// shows the spinner even while _lista holds entries.
void ListaAcessosRemotosWidget::_mostrar() {
  if (_carregando) {
    _pilha->setCurrentWidget(_espera);
  } else if (!_lista) {
    _pilha->setCurrentWidget(_erro);
  } else {
    _pilha->setCurrentWidget(_formKey);
    // While _baixando is set, the caption is emptied and the spinner takes its place.
    _botao->setText(_baixando ? QString() : QStringLiteral("Baixar"));
    _spinnerBotao->setVisible(_baixando);
  }
}

QCoro::Task<void> ListaAcessosRemotosWidget::_baixar() {
  // Nothing happens when the form was never built, when validation fails, or when nothing is
  // selected.
  if (_formKey == nullptr || !_formKey->validate() || !_selecionado) co_return;
  QPointer<ListaAcessosRemotosWidget> self(this);
  const bool confirmado = co_await confirmarDownloadDialog(this, *_selecionado, _config.procedimento);
  // Stops on Cancelar, or when the widget was deleted while the dialog was open.
  if (!self || !confirmado) co_return;
  _baixando = true;
  _mostrar();
  // Each confirmation starts its own timer, and the first one to fire clears _baixando. With the
  // default 10000 ms, confirmations at 0 s and 4 s hide the spinner at 10 s. The timer is tied to
  // this, so it is dropped if the widget is deleted.
  QTimer::singleShot(_config.duracaoBaixando, this, [this] {
    _baixando = false;
    _mostrar();
  });
}

ConfirmarDownloadDialog::ConfirmarDownloadDialog(AcessoRemoto acessoRemoto,
                                                 ListaAcessosRemotosWidget::Procedimento procedimento, QWidget* parent)
    : QWidget(parent), _acessoRemoto(std::move(acessoRemoto)) {
  setObjectName(QStringLiteral("ConfirmarDownloadDialog"));
  setFixedWidth(520);
  const QString cor = Tema::primaria().name();
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 24, 24, 20);
  coluna->setSpacing(16);
  auto* titulo = new QLabel(QStringLiteral("Baixar acesso instantâneo"), this);
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500; color: %1;").arg(cor));
  coluna->addWidget(titulo);
  auto* texto = new QLabel(
      QStringLiteral("Ao confirmar, iremos realizar o download do arquivo de acesso remoto. Isso irá levar alguns "
                     "segundos. Após esse tempo, o acesso remoto deve ser aberto automaticamente. Em caso de dúvidas ou "
                     "problemas, por favor, entre em contato com nossa equipe de suporte."),
      this);
  texto->setObjectName(QStringLiteral("textoConfirmarDownload"));
  texto->setTextFormat(Qt::PlainText);
  texto->setWordWrap(true);
  texto->setStyleSheet(QStringLiteral("font-size: 20px; color: %1;").arg(cor));
  coluna->addWidget(texto);
  auto* botoes = new QHBoxLayout;
  botoes->setSpacing(16);
  botoes->addStretch(1);
  _cancelar = new QPushButton(QStringLiteral("Cancelar"), this);
  _cancelar->setObjectName(QStringLiteral("cancelarDownload"));
  _cancelar->setCursor(Qt::PointingHandCursor);
  _cancelar->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                          " font-size: 16px; padding: 8px 20px; }")
                               .arg(Tema::erro().name()));
  _baixar = new QPushButton(QStringLiteral("Baixar"), this);
  _baixar->setObjectName(QStringLiteral("confirmarDownload"));
  _baixar->setCursor(Qt::PointingHandCursor);
  _baixar->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                        " border-radius: 5px; font-size: 16px; padding: 8px 20px; }")
                             .arg(cor));
  botoes->addWidget(_cancelar);
  botoes->addWidget(_baixar);
  botoes->addStretch(1);
  coluna->addLayout(botoes);
  Teclado::marcarCancelar(_cancelar);
  connect(_cancelar, &QPushButton::clicked, this, [this] { DialogsRoute::fechar(this, false); });
  // The procedure is moved into the slot. Each press calls it with the stored entry and starts it
  // before closing, without awaiting it, so the download runs on after the dialog is gone.
  connect(_baixar, &QPushButton::clicked, this, [this, procedimento = std::move(procedimento)] {
    Async::iniciar(procedimento(_acessoRemoto));
    DialogsRoute::fechar(this, true);
  });
}

// The dialog is created without a parent and handed to DialogsRoute::mostrar. toBool() turns an
// invalid QVariant into false, so a close that carries no value counts as not confirmed.
QCoro::Task<bool> confirmarDownloadDialog(QWidget* context, AcessoRemoto acessoRemoto,
                                          ListaAcessosRemotosWidget::Procedimento procedimento) {
  const QVariant r =
      co_await DialogsRoute::mostrar(context, new ConfirmarDownloadDialog(std::move(acessoRemoto), std::move(procedimento)));
  co_return r.toBool();
}
