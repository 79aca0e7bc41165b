/*
 * Builds the support screen inside a scroll area: the advanced-access chip, four contact cards
 * (remote list, e-mail, WhatsApp, telephone) and a footer. refresh() rewrites the chip visibility,
 * the footer text and the validator caption from _versao, _estado, _validadorMascarado and
 * RegistroLog. It runs after the constructor, after initAsync's steps, on each show and on the
 * frame's atualizado signal. The log switch flows through _abrirModalSenha and
 * _mostrarModalAcessoAvancado. _baixarLog resolves the current log file, flushes it and copies it
 * to a user-chosen path.
 */
#include "views/suporte/suporte_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>
#include <QVBoxLayout>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "infra/settings.h"
#include "platform/desktop_services.h"
#include "routes/device_authenticator.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/senha/modal_senha_widget.h"
#include "views/suporte/item_suporte_widget.h"
#include "views/suporte/modal_acesso_avancado_widget.h"
#include "widget/avisos.h"
#include "widget/icones.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"

namespace {

// The chip shown while the advanced access is on: a button (to the keyboard and to assistive
// technology too) whose press opens its dialog.
class ChipAcessoAvancado : public QAbstractButton {
 public:
  // As a QAbstractButton, clicked fires for mouse and keyboard alike, and StrongFocus lets it be
  // reached with Tab.
  ChipAcessoAvancado(std::function<void()> aoTocar, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("chipAcessoAvancado"));
    setAccessibleName(QStringLiteral("Acesso avançado ativo"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#chipAcessoAvancado { background: %1; border-radius: 16px; }"
                                 " QLabel { color: white; font-size: 14px; font-weight: 600; background: transparent; }")
                      .arg(Tema::secundaria().name()));
    auto* linha = new QHBoxLayout(this);
    linha->setContentsMargins(12, 6, 14, 6);
    linha->setSpacing(6);
    auto* icone = new QLabel(this);
    QPixmap p = Icones::imagem(QStringLiteral("assets/icons/cadeado aberto.svg"), QSize(18, 18), devicePixelRatioF());
    // A painter on a null pixmap cannot paint, so a missing icon is left empty rather than tinted.
    if (!p.isNull()) {
      QPainter pintor(&p);
      // SourceIn keeps the icon's alpha and replaces its colour, giving a white silhouette.
      pintor.setCompositionMode(QPainter::CompositionMode_SourceIn);
      pintor.fillRect(QRect(0, 0, 18, 18), Qt::white);
    }
    icone->setPixmap(p);
    linha->addWidget(icone);
    linha->addWidget(new QLabel(QStringLiteral("Acesso avançado ativo"), this));
    connect(this, &QAbstractButton::clicked, this, std::move(aoTocar));
  }
  // The size comes from the inner layout, that is, the icon and the label plus margins.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // Its look is its style sheet's and its labels'.
  void paintEvent(QPaintEvent*) override {
    QStyleOption opcao;
    opcao.initFrom(this);
    QPainter pintor(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opcao, &pintor, this);
  }
};

QString formatarValidade(const QDateTime& validade) {
  // Converted to local time first, then day/month/year with a 24-hour clock.
  return validade.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

}  // namespace

// For example, "ABCDEFGHIJ" (10 characters) becomes "ABCD**GHIJ", "ABCDEFGH" becomes "********",
// and an empty text stays empty.
QString SuporteView::mascararToken(const QString& v) {
  if (v.size() <= 8) return QString(v.size(), QLatin1Char('*'));
  return v.left(4) + QString(v.size() - 8, QLatin1Char('*')) + v.right(4);
}

SuporteView::SuporteView(ListaAcessosRemotosWidget::Config lista, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SuporteView"));
  auto* fora = new QVBoxLayout(this);
  fora->setContentsMargins(0, 0, 0, 0);
  auto* rolagem = new QScrollArea(this);
  rolagem->setWidgetResizable(true);
  rolagem->setFrameShape(QFrame::NoFrame);
  rolagem->setFocusPolicy(Qt::NoFocus);
  rolagem->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  fora->addWidget(rolagem);
  auto* corpo = new QWidget;
  corpo->setObjectName(QStringLiteral("corpoSuporte"));
  corpo->setAttribute(Qt::WA_StyledBackground, true);
  corpo->setStyleSheet(QStringLiteral("#corpoSuporte { background: %1; }").arg(Tema::superficie().name()));
  rolagem->setWidget(corpo);
  auto* coluna = new QVBoxLayout(corpo);
  coluna->setContentsMargins(24, 16, 24, 16);
  coluna->setSpacing(16);

  // A chip press opens the advanced-access dialog; refresh() shows the chip only while the log is
  // on.
  _chip = new ChipAcessoAvancado([this] { Async::iniciar(_mostrarModalAcessoAvancado()); }, corpo);
  coluna->addWidget(_chip, 0, Qt::AlignLeft);

  _lista = new ListaAcessosRemotosWidget(std::move(lista));
  // No button caption and no action, so this card shows no button, and the list sits under its
  // text.
  coluna->addWidget(new ItemSuporteWidget(
      QStringLiteral("Acesso instantâneo"),
      {{QStringLiteral("Para receber suporte remoto, selecione abaixo o analista que irá atendê-lo e clique em Baixar "
                       "para iniciar o conector do TeamViewer. Este procedimento deve ser realizado somente quando "
                       "solicitado por um de nossos analistas")}},
      QStringLiteral("assets/icons/Acesso instantâneo.svg"), std::nullopt, {}, _lista, corpo));

  const QString email = Settings::supportEmail();
  const QString telefone = Settings::supportPhone();
  const QString chat = Settings::supportChatUrl();
  // Each call returns a new closure holding its own copy of the text.
  auto copiar = [this](QString texto) { return [this, texto] { _copyToClipboard(texto); }; };
  const QString iconeCopiar = QStringLiteral("assets/icons/copiar.svg");
  // Three pieces: plain lead text, the bold address that copies on tap, and a copy icon (empty
  // text) that copies the same address.
  coluna->addWidget(new ItemSuporteWidget(
      QStringLiteral("E-mail"),
      {{QStringLiteral("Atendimento pelo e-mail ")}, {email, true, copiar(email)}, {{}, false, copiar(email), iconeCopiar}},
      QStringLiteral("assets/icons/E-mail.svg"), QStringLiteral("Clique aqui para iniciar o suporte pelo email"),
      [this, email] { _abrirUrl(QStringLiteral("mailto:") + email); }, nullptr, corpo));
  // The text and the copy actions use the phone number, but the button opens the chat URL.
  coluna->addWidget(new ItemSuporteWidget(
      QStringLiteral("WhatsApp"),
      {{QStringLiteral("Atendimento pelo WhatsApp de contato ")},
       {telefone, true, copiar(telefone)},
       {{}, false, copiar(telefone), iconeCopiar}},
      QStringLiteral("assets/icons/WhatsApp.svg"), QStringLiteral("Clique aqui para iniciar o suporte pelo WhatsApp"),
      [this, chat] { _abrirUrl(chat); }, nullptr, corpo));
  coluna->addWidget(new ItemSuporteWidget(
      QStringLiteral("Telefone"),
      {{QStringLiteral("Atendimento pelo telefone de número ")},
       {telefone, false, copiar(telefone)},
       {{}, false, copiar(telefone), iconeCopiar}},
      QStringLiteral("assets/icons/telefone.svg"), QStringLiteral("Clique aqui para iniciar o suporte pelo telefone"),
      [this, telefone] { _abrirUrl(QStringLiteral("tel:") + telefone); }, nullptr, corpo));
  coluna->addStretch(1);

  auto* rodape = new QHBoxLayout;
  auto* iconeVersao = new QLabel(corpo);
  iconeVersao->setPixmap(Icones::imagem(QStringLiteral("assets/icons/versao.svg"), QSize(18, 18), devicePixelRatioF()));
  rodape->addWidget(iconeVersao);
  _rodapeVersao = new QLabel(corpo);
  _rodapeVersao->setObjectName(QStringLiteral("rodapeVersao"));
  _rodapeVersao->setTextFormat(Qt::PlainText);
  _rodapeVersao->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(Tema::primaria().name()));
  rodape->addWidget(_rodapeVersao);
  rodape->addStretch(1);
  _botaoValidador = new QPushButton(corpo);
  _botaoValidador->setObjectName(QStringLiteral("validadorMascarado"));
  _botaoValidador->setFlat(true);
  _botaoValidador->setCursor(Qt::PointingHandCursor);
  _botaoValidador->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; font-size: 14px;"
                                                " color: %1; }")
                                     .arg(Tema::primaria().name()));
  // forcar is false, so while the log is on a tap opens the advanced-access dialog instead of the
  // password.
  connect(_botaoValidador, &QPushButton::clicked, this, [this] { Async::iniciar(_abrirModalSenha(false)); });
  rodape->addWidget(_botaoValidador);
  coluna->addLayout(rodape);

  // Fills the controls at once. initAsync then adds the version and, later, the masked validator.
  refresh();
  Async::iniciar(initAsync());
}

QCoro::Task<void> SuporteView::initAsync() {
  QPointer<SuporteView> self(this);
  _versao = Settings::version();
  refresh();
  DeviceAuthenticator autenticador;
  const QString v = co_await autenticador.getValidation();
  // An empty validation leaves _validadorMascarado as it was, so the button caption is not
  // changed.
  if (!self || v.isEmpty()) co_return;
  _validadorMascarado = mascararToken(v);
  refresh();
}

void SuporteView::showEvent(QShowEvent* event) {
  // The frame tells when the state has changed; the state is its navigator's.
  if (auto* frame = qobject_cast<LayoutWidget*>(parentWidget())) {
    // UniqueConnection keeps repeated shows from connecting refresh more than once.
    connect(frame, &LayoutWidget::atualizado, this, &SuporteView::refresh, Qt::UniqueConnection);
  }
  Navigator* n = Navigator::of(this);
  // Without a navigator _estado is null, and the footer shows the version alone.
  _estado = n != nullptr ? n->estado() : nullptr;
  refresh();
  QWidget::showEvent(event);
}

void SuporteView::refresh() {
  _chip->setVisible(RegistroLog::instancia().ativo);
  QString rodape = _versao;
  // Footer becomes "<version> - <validity>" only when the state has a validity date.
  if (_estado && _estado->validade()) rodape += QStringLiteral(" - ") + formatarValidade(*_estado->validade());
  _rodapeVersao->setText(rodape);
  _botaoValidador->setText(_validadorMascarado);
}

void SuporteView::_abrirUrl(const QString& url) {
  // A handler that cannot open it shows nothing.
  (void)DesktopServices::padrao().abrirUrl(QUrl(url));
}

void SuporteView::_copyToClipboard(const QString& texto) {
  QGuiApplication::clipboard()->setText(texto);
  // The confirmation appears right after the clipboard is set; nothing checks that the copy took.
  DialogsRoute::defaultDialog(this, QStringLiteral("Copiado com sucesso"));
}

QCoro::Task<void> SuporteView::_abrirModalSenha(bool forcar) {
  QPointer<SuporteView> self(this);
  RegistroLog& log = RegistroLog::instancia();
  // forcar comes from the dialog's "Desativar" button, so switching off still goes through the
  // password.
  if (log.ativo && !forcar) {
    co_await _mostrarModalAcessoAvancado();
    co_return;
  }
  // The prompt words follow the current state: "inativar" while on, "ativar" while off.
  const QString x = log.ativo ? QStringLiteral("inativar") : QStringLiteral("ativar");
  const bool aceito = co_await ModalSenhaWidget::mostrar(
      this, QStringLiteral("Deseja ") + x + QStringLiteral(" recursos avançados?"),
      QStringLiteral("Digite a senha para ") + x + QStringLiteral(" registros de logs avançados."),
      log.ativo ? QStringLiteral("Inativar") : QStringLiteral("Ativar"));
  if (!aceito || !self) co_return;
  // The switch flips only after the password was accepted.
  log.ativo = !log.ativo;
  if (log.ativo) {
    try {
      co_await log.inicializar();
    } catch (const std::exception& e) {
      // A log that cannot be written is no log: the switch goes back and the user hears why.
      log.ativo = false;
      // The flag is already reset above even when the view is gone; only the UI work is skipped.
      if (!self) co_return;
      refresh();
      AvisoHost::mostrar(this, QStringLiteral("Não foi possível ativar os registros de logs avançados: ") +
                                   textoDoErro(e));
      co_return;
    }
  } else {
    // This path refreshes and shows its own notice, then falls through to the shared refresh and
    // "Acesso atualizado!".
    _desativarAcessoAvancado();
  }
  if (!self) co_return;
  refresh();
  AvisoHost::mostrar(this, QStringLiteral("Acesso atualizado!"));
}

QCoro::Task<void> SuporteView::_mostrarModalAcessoAvancado() {
  QPointer<SuporteView> self(this);
  Navigator* n = Navigator::of(this);
  if (n == nullptr) co_return;
  // The shared QPointer lets the Desativar callback, built before the modal exists, close the
  // modal once it is assigned below. If the modal was already deleted, the pointer is null and
  // fechar is skipped.
  auto aberto = std::make_shared<QPointer<QWidget>>();
  auto* modal = new ModalAcessoAvancadoWidget(
      [this, aberto] {
        if (*aberto) DialogsRoute::fechar(*aberto);
        // Switching the log off also needs the password.
        Async::iniciar(_abrirModalSenha(true));
      },
      [this] { Async::iniciar(_baixarLog()); }, window()->width());
  *aberto = modal;
  co_await n->pushDialog(modal, true);
}

void SuporteView::_desativarAcessoAvancado() {
  RegistroLog& log = RegistroLog::instancia();
  // The flag is cleared first; flush and fechar are then started without being awaited.
  log.ativo = false;
  Async::iniciar(log.flush());
  // Closing also deletes the log file.
  Async::iniciar(log.fechar());
  refresh();
  AvisoHost::mostrar(this, QStringLiteral("Acesso avançado desativado!"));
}

QCoro::Task<std::optional<QString>> SuporteView::_resolverCaminhoLog() {
  RegistroLog& log = RegistroLog::instancia();
  try {
    // A failed flush is ignored so the file can still be found and saved with what it holds.
    co_await log.flush();
  } catch (const std::exception&) {
  }
  try {
    // caminhoLogAtual is preferred. arquivoAtual is used only when it names a file that exists.
    // Any exception in either gives nullopt.
    if (const std::optional<QString> atual = co_await log.caminhoLogAtual()) co_return atual;
    const QString arquivo = co_await log.arquivoAtual();
    if (!arquivo.isEmpty() && QFile::exists(arquivo)) co_return arquivo;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

QCoro::Task<void> SuporteView::_baixarLog() {
  QPointer<SuporteView> self(this);
  try {
    const std::optional<QString> caminho = co_await _resolverCaminhoLog();
    if (!self) co_return;
    // The file is checked again, because it can be removed between resolving and saving.
    if (!caminho || !QFile::exists(*caminho)) {
      AvisoHost::mostrar(this, QStringLiteral("Não foi possível localizar o arquivo de log."));
      co_return;
    }
    const std::optional<QString> destino = co_await DesktopServices::padrao().escolherArquivoParaSalvar(
        window(), QFileInfo(*caminho).fileName(), QStringLiteral("Logs (*.log *.txt)"));
    if (!destino || !self) co_return;
    // Flushed again after the save dialog, so the copy holds lines written while it was open.
    co_await RegistroLog::instancia().flush();
    // The dialog has had the overwrite confirmed; the live log itself is never the target.
    const QString origem = QFileInfo(*caminho).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a new destination never
    // matches here; only an existing file that resolves to the live log is refused.
    if (QFileInfo(*destino).canonicalFilePath() == origem) {
      throw ErroApp(QStringLiteral("o destino é o próprio arquivo de log"));
    }
    // QFile::copy does not overwrite, so an existing destination is removed first.
    if (QFileInfo::exists(*destino) && !QFile::remove(*destino)) {
      throw ErroApp(QStringLiteral("não foi possível substituir ") + *destino);
    }
    QFile arquivo(origem);
    if (!arquivo.copy(*destino)) throw ErroApp(arquivo.errorString());
    if (!self) co_return;
    AvisoHost::mostrar(this, QStringLiteral("Log salvo em: ") + *destino + QStringLiteral("."));
    co_await _abrirNoExplorador(QFileInfo(*destino).absolutePath());
  } catch (const std::exception& e) {
    // Every failure above, including those from flush and copy, ends here as one notice, shown
    // only if the view still exists.
    if (self) AvisoHost::mostrar(self, QStringLiteral("Falha ao salvar/remover log: ") + textoDoErro(e));
  }
}

// The result of abrirPasta is discarded; a folder that cannot be opened shows nothing.
QCoro::Task<void> SuporteView::_abrirNoExplorador(QString pasta) {
  (void)co_await DesktopServices::padrao().abrirPasta(pasta);
}
