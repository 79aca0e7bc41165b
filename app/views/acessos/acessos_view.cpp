/*
 * Builds the accesses page: a scrolling column with an access picker, a placeholder for when
 * nothing is chosen, the chosen access's data, and a paged grid of its application cards.
 * AcessosView follows the shared state through seguirEstado and passes each change down with
 * atualizar, which gives the list to DropdownAcessoWidget and the chosen access to DadosAcessoView
 * and AplicativosAcessosWidget. A choice in the picker selects the access in the state and starts
 * a credential update. Pressing a card starts its application through the swappable Servicos, by
 * RDP or by Quorix, and shows a spinner for a fixed time. A list found empty after the first frame
 * replaces the page with the new-access route.
 */
#include "views/acessos/acessos_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <algorithm>

#include "infra/async.h"
#include "routes/access_route.h"
#include "routes/dialogs_route.h"
#include "routes/format_input_route.h"
#include "routes/navigator.h"
#include "routes/quorix_route.h"
#include "routes/rdp_route.h"
#include "routes/widget_update_route.h"
#include "routes/windows_credential_route.h"
#include "views/acessos/excluir_acesso_dialog.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/spinner.h"
#include "widget/icones.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"

namespace {

// Each route object lives in the coroutine's frame for the whole launch.
QCoro::Task<void> iniciarRdp(Aplicacao aplicacao) {
  RDPRoute rota;
  co_await rota.processRun(std::move(aplicacao));
}

// A client that failed at once leaves nothing on screen: the app says so, with the client's
// reason. Any other failure goes on to the app's error hook.
QCoro::Task<void> iniciarRdpEAvisar(std::function<QCoro::Task<void>(Aplicacao)> rdp, Aplicacao aplicacao,
                                    QPointer<QWidget> tela) {
  try {
    co_await rdp(std::move(aplicacao));
  } catch (const RdpLauncher::FalhaAoAbrir& e) {
    // tela is a QPointer, so if the page was destroyed while the client was starting, data() gives
    // null and the dialog is opened with no parent.
    DialogsRoute::defaultDialog(tela.data(), QString::fromUtf8(AplicativosAcessosWidget::kNaoAbriu),
                                QString::fromUtf8(AplicativosAcessosWidget::kMotivo) + e.mensagem());
  }
}

// As in iniciarRdp, the route stays alive in the frame until processRun ends; the application and
// the credentials are moved into it.
QCoro::Task<void> iniciarQuorix(Aplicacao aplicacao, Credenciais credenciais) {
  QuorixRoute rota;
  co_await rota.processRun(std::move(aplicacao), std::move(credenciais));
}

QCoro::Task<void> atualizarCredencialPadrao(Acesso acesso) {
  WindowsCredentialRoute rota;
  co_await rota.update(std::move(acesso));
}

// Function-local static: there is one Servicos for the whole program, built on first use.
// definirServicos overwrites it, and servicos() fills its empty slots.
AcessosView::Servicos& servicosAtuais() {
  static AcessosView::Servicos s;
  return s;
}

// Fills only the empty slots, so a caller can replace one service and keep the defaults for the
// others.
AcessosView::Servicos comPadroes(AcessosView::Servicos s) {
  if (!s.rdp) s.rdp = iniciarRdp;
  if (!s.quorix) s.quorix = iniciarQuorix;
  if (!s.atualizarCredencial) s.atualizarCredencial = atualizarCredencialPadrao;
  return s;
}

// The white, rounded box of the screen's sections.
void caixaBranca(QFrame* caixa, const char* nome) {
  // The #name selector scopes the white, rounded background to this frame alone, so its children
  // do not inherit it.
  caixa->setObjectName(QString::fromLatin1(nome));
  caixa->setAttribute(Qt::WA_StyledBackground, true);
  caixa->setStyleSheet(QStringLiteral("#%1 { background: white; border-radius: 5px; }").arg(QString::fromLatin1(nome)));
}

QLabel* tituloCaixa(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setObjectName(QStringLiteral("tituloCaixa"));
  // Plain text, so a title is never parsed as markup.
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  return l;
}

QLabel* textoCentrado(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  return l;
}

// A 40x40 button with a 20px radius turns the hover tint into a circle around the 25px icon.
void botaoIcone(QToolButton* b, const char* asset, const QString& dica) {
  b->setIcon(Icones::icone(QString::fromUtf8(asset)));
  b->setIconSize(QSize(25, 25));
  b->setToolTip(dica);
  // A picture alone: assistive technology reads its purpose.
  b->setAccessibleName(dica);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoRaise(true);
  b->setFixedSize(40, 40);
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                  " QToolButton:hover { background: rgba(0, 44, 89, 20); }"));
}

// A picture the service sent is drawn only when it is self-contained: no DTD (entities) and no
// reference but to its own elements or inline data, so drawing it never reads a file.
bool svgAutocontido(const QByteArray& svg) {
  QXmlStreamReader leitor(svg);
  while (!leitor.atEnd()) {
    const auto token = leitor.readNext();
    if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) return false;
    if (token != QXmlStreamReader::StartElement) continue;
    for (const QXmlStreamAttribute& a : leitor.attributes()) {
      // name() is the local name, so both href and xlink:href are checked.
      if (a.name() != QLatin1String("href")) continue;
      // Trimmed, so leading blanks cannot hide a reference.
      const QStringView v = a.value().trimmed();
      // Only a fragment such as #grad or a data: URI (in any case) passes; a relative file name
      // such as icone.png rejects the whole picture.
      if (!v.startsWith(QLatin1Char('#')) && !v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
    }
  }
  // An error also ends the loop, so a malformed document is rejected here rather than treated as a
  // clean end.
  return !leitor.hasError();
}

// Qt shows a tooltip that looks like markup as rich text; a name the service sent must show as
// typed. Escaped inside a paragraph that keeps its blanks and breaks, it always reads as text.
QString dicaEmTextoSimples(const QString& texto) {
  // An empty name gives an empty tooltip, which Qt does not show.
  if (texto.isEmpty()) return {};
  // For example, a name typed as <b>X</b> becomes &lt;b&gt;X&lt;/b&gt; inside the paragraph and
  // shows with its brackets.
  return QStringLiteral("<p style=\"white-space: pre-wrap;\">%1</p>").arg(texto.toHtmlEscaped());
}

}  // namespace

// The picker's field and its search both use this one text, so filtering matches exactly what is
// shown.
QString acessoItemAsString(const Acesso& acesso) { return AccessRoute::montaNomeAcesso(acesso); }

// ---- AcessosView ----

void AcessosView::definirServicos(Servicos servicos) { servicosAtuais() = comPadroes(std::move(servicos)); }

// If definirServicos was never called, the defaults are filled here on first use. The returned
// reference stays valid because the object is static.
const AcessosView::Servicos& AcessosView::servicos() {
  auto& s = servicosAtuais();
  if (!s.rdp || !s.quorix || !s.atualizarCredencial) s = comPadroes(std::move(s));
  return s;
}

AcessosView::AcessosView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AcessosView"));
  auto* externo = new QVBoxLayout(this);
  externo->setContentsMargins(0, 0, 0, 0);
  // The list scrolls inside the page, and setWidgetResizable makes the column take the viewport's
  // width.
  auto* rolagem = new QScrollArea(this);
  rolagem->setObjectName(QStringLiteral("rolagemAcessos"));
  rolagem->setWidgetResizable(true);
  rolagem->setFrameShape(QFrame::NoFrame);
  // Tab skips the scroll area itself and goes straight to its contents.
  rolagem->setFocusPolicy(Qt::NoFocus);
  // Both backgrounds are transparent, so the page's own background shows around the white boxes.
  rolagem->setStyleSheet(QStringLiteral("#rolagemAcessos, #listaAcessos { background: transparent; }"));
  externo->addWidget(rolagem);

  auto* lista = new QWidget;
  lista->setObjectName(QStringLiteral("listaAcessos"));
  auto* coluna = new QVBoxLayout(lista);
  coluna->setContentsMargins(24, 20, 24, 20);
  coluna->setSpacing(16);
  _dropdown = new DropdownAcessoWidget([this](const Acesso& acesso) {
    // A choice that arrives while there is no state is dropped.
    if (!_estado) return;
    _estado->selectAcess(acesso);
    // The stored server credential follows the access now chosen; a failure leaves the choice.
    Async::iniciar(servicos().atualizarCredencial(acesso));
  });
  _nenhum = new NenhumAcessoSelecionadoWidget;
  _dados = new DadosAcessoView;
  _aplicativos = new AplicativosAcessosWidget;
  coluna->addWidget(_dropdown);
  coluna->addWidget(_nenhum);
  coluna->addWidget(_dados);
  coluna->addWidget(_aplicativos);
  // The stretch keeps the boxes at the top when they are shorter than the viewport.
  coluna->addStretch(1);
  rolagem->setWidget(lista);
  // Until atualizar shows a selected access, only the picker and the placeholder are visible.
  _dados->hide();
  _aplicativos->hide();
}

// Each call builds a fresh view wrapped in a LayoutWidget; the caller owns the returned widget.
QWidget* AcessosView::pagina() { return new LayoutWidget(new AcessosView, QStringLiteral("Acessos")); }


void AcessosView::atualizar() {
  // When there is no state, the reference below is bound to this static empty list, which outlives
  // the call.
  static const QList<Acesso> kNenhum;
  const QList<Acesso>& acessos = _estado ? _estado->acessos() : kNenhum;
  const std::optional<Acesso> acesso = _estado ? _estado->acesso() : std::nullopt;
  // The last access may leave after the first frame's check: its removal reloads the state
  // without being awaited, and the screen opened after it can come first. Emptied, the screen
  // has nothing to offer but the registration it would have opened.
  if (acessos.isEmpty() && _tinhaAcessos) QTimer::singleShot(0, this, &AcessosView::_verificarSemAcessos);
  // Only a change from some accesses to none schedules the check; an empty list on later notices
  // does not schedule it again.
  _tinhaAcessos = !acessos.isEmpty();
  // mostrar returns at once when neither the list nor the choice has changed.
  _dropdown->mostrar(acessos, acesso);
  // Exactly one of the two shows: the placeholder, or the data and application boxes.
  _nenhum->setVisible(!acesso);
  _dados->setVisible(acesso.has_value());
  _aplicativos->setVisible(acesso.has_value());
  if (acesso) {
    _dados->mostrar(*acesso);
    // A missing application list shows as an empty one, so the box shows its no-application text.
    _aplicativos->mostrar(acesso->aplicacoes.value_or(QList<Aplicacao>{}));
  }
}

void AcessosView::showEvent(QShowEvent* event) {
  // atualizar also runs at once, so the page is current before it is painted instead of waiting
  // for the next notice.
  seguirEstado(this, _estado, [this] { atualizar(); });
  atualizar();
  QWidget::showEvent(event);
  // Only the first show schedules the check; after that, atualizar's some-to-none test takes over.
  if (_primeiroQuadro) {
    _primeiroQuadro = false;
    // Read once the first frame is out: the list must not be judged before the page is up.
    QTimer::singleShot(0, this, &AcessosView::_verificarSemAcessos);
  }
}

void AcessosView::_verificarSemAcessos() {
  // Reads the state again, because this runs later than it was scheduled and the list may have
  // filled in the meantime.
  if (!_estado || !_estado->acessos().isEmpty()) return;
  Navigator* n = Navigator::of(this);
  // Only this page is replaced: when another route went on top meanwhile, it stays.
  if (n == nullptr || n->topo() == nullptr || n->topo() != n->rotaDe(this)) return;
  // Replaces this page's route instead of stacking on top of it.
  n->pushReplacementNamed(QStringLiteral("/novo-acesso"));
}

// ---- buttons ----

BotaoNovoAcessoWidget::BotaoNovoAcessoWidget(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("BotaoNovoAcessoWidget"));
  botaoIcone(this, "assets/icons/Novo acesso.svg", QStringLiteral("Adicionar acesso"));
  connect(this, &QToolButton::clicked, this, [this] {
    // Stacks the new-access route over this page, unlike the empty-list case, which replaces it.
    // With no navigator the click does nothing.
    if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/novo-acesso"));
  });
}

// The button keeps the id and user it was built with, so its dialog always names that access;
// DropdownAcessoWidget::mostrar builds a new button when they change.
BotaoExcluirAcessoWidget::BotaoExcluirAcessoWidget(QString idAcesso, QString nomeUsuario, QWidget* parent)
    : QToolButton(parent), _idAcesso(std::move(idAcesso)), _nomeUsuario(std::move(nomeUsuario)) {
  setObjectName(QStringLiteral("BotaoExcluirAcessoWidget"));
  botaoIcone(this, "assets/icons/excluir.svg", QStringLiteral("Excluir acesso"));
  connect(this, &QToolButton::clicked, this, [this] { excluirAcessoDialog(this, _idAcesso, _nomeUsuario); });
}

// ---- DropdownAcessoWidget ----

DropdownAcessoWidget::DropdownAcessoWidget(AoEscolher aoEscolher, QWidget* parent)
    : QWidget(parent), _aoEscolher(std::move(aoEscolher)) {
  setObjectName(QStringLiteral("DropdownAcessoWidget"));
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 0, 0, 0);
  linha->setSpacing(8);

  _campo = new CampoDropdown(this);
  _campo->setObjectName(QStringLiteral("campoAcesso"));
  _campo->setAttribute(Qt::WA_StyledBackground, true);
  _campo->setStyleSheet(QStringLiteral("#campoAcesso { background: white; border-radius: 5px; }"));
  _campo->setCursor(Qt::PointingHandCursor);
  _campo->setFocusPolicy(Qt::StrongFocus);
  _campo->setMinimumHeight(48);
  // Clicks and keys on the field reach eventFilter below, which opens the list or steps the
  // choice.
  _campo->installEventFilter(this);
  auto* doCampo = new QHBoxLayout(_campo);
  doCampo->setContentsMargins(16, 4, 6, 4);
  _texto = new QLabel(_campo);
  _texto->setTextFormat(Qt::PlainText);
  _texto->setStyleSheet(QStringLiteral("font-size: 16px; color: %1; background: transparent;").arg(Tema::primaria().name()));
  _trocar = new QToolButton(_campo);
  _trocar->setObjectName(QStringLiteral("botaoTrocar"));
  botaoIcone(_trocar, "assets/icons/Trocar.svg", QStringLiteral("Trocar acesso"));
  // The swap icon opens the same list that a click on the field opens.
  connect(_trocar, &QToolButton::clicked, this, &DropdownAcessoWidget::abrir);
  doCampo->addWidget(_texto, 1);
  doCampo->addWidget(_trocar);
  linha->addWidget(_campo, 1);

  _novo = new BotaoNovoAcessoWidget(this);
  linha->addWidget(_novo);

  // A child of the field, so that assistive technology finds the open list under it.
  _popup = new QFrame(_campo, Qt::Popup);
  _popup->setObjectName(QStringLiteral("popupAcessos"));
  _popup->setStyleSheet(QStringLiteral("#popupAcessos { background: white; border: 1px solid %1; }"
                                       " QLineEdit { font-size: 16px; color: black; background: #EFF3F7;"
                                       " border: none; border-radius: 5px; padding: 8px 10px; }")
                            .arg(Tema::contorno().name()));
  auto* doPopup = new QVBoxLayout(_popup);
  doPopup->setContentsMargins(8, 8, 8, 8);
  doPopup->setSpacing(6);
  _pesquisa = new QLineEdit(_popup);
  _pesquisa->setObjectName(QStringLiteral("pesquisaAcesso"));
  _pesquisa->setClearButtonEnabled(true);
  _pesquisa->setAccessibleName(QStringLiteral("Pesquisar acesso"));
  doPopup->addWidget(_pesquisa);
  _lista = new ListaEntradas(_popup);
  doPopup->addWidget(_lista, 1);
  _campo->definir(_texto, _popup);
  // textEdited fires only on user edits, so the clear() in abrir does not run pesquisar; abrir
  // fills the list itself.
  connect(_pesquisa, &QLineEdit::textEdited, this, &DropdownAcessoWidget::pesquisar);
  // The row the list sends is an index into _filtrados.
  connect(_lista, &ListaEntradas::escolhida, this, &DropdownAcessoWidget::escolher);
  ligarListaAoCampo(_popup, _lista, _campo);
  // Typing on the list goes on in the search; the list's keys in the search move the list.
  _lista->installEventFilter(this);
  // Both the list and the search are filtered here, so focus can move between them without losing
  // keys.
  _pesquisa->installEventFilter(this);
}

void DropdownAcessoWidget::mostrar(const QList<Acesso>& acessos, const std::optional<Acesso>& selecionado) {
  // Most notices change neither (the link-quality worker's come about once a second): an open
  // list keeps its entries, its scroll and the row under the pointer.
  if (acessos == _acessos && selecionado == _selecionado) return;
  _acessos = acessos;
  _selecionado = selecionado;
  _texto->setText(selecionado ? acessoItemAsString(*selecionado) : QString());

  // The delete button appears only for an access with a non-empty id.
  const bool comId = selecionado && !selecionado->id.value_or(QString()).isEmpty();
  const QString id = comId ? *selecionado->id : QString();
  const QString usuario = comId ? selecionado->nomeUsuario.value_or(QString()) : QString();
  // A different access, or one that lost its id, drops the old button, because its id and user are
  // fixed at construction.
  if (_excluir != nullptr && (!comId || _excluir->idAcesso() != id || _excluir->nomeUsuario() != usuario)) {
    // Hidden now so it stops taking space in the layout; it is destroyed later by the event loop.
    _excluir->hide();
    _excluir->deleteLater();
    _excluir = nullptr;
  }
  if (comId && _excluir == nullptr) {
    _excluir = new BotaoExcluirAcessoWidget(id, usuario, this);
    // Added at the end of the row, after the new-access button. The cast holds because the
    // constructor put a QHBoxLayout on this widget.
    static_cast<QHBoxLayout*>(layout())->addWidget(_excluir);
  }
  if (_popup->isVisible()) {
    QScrollBar* barra = _lista->verticalScrollBar();
    // The scroll position is saved before the list is refilled.
    const int rolagem = barra->value();
    _preencherLista();
    _posicionarPopup();
    // The new entries are laid out before the old scroll is put back (clamped to the new range).
    _lista->doItemsLayout();
    barra->setValue(rolagem);
  }
}

void DropdownAcessoWidget::abrir() {
  // Whatever had focus loses it before the popup opens; focus then goes to the list.
  if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
  // Every opening starts with an empty search, so the whole list shows.
  _pesquisa->clear();
  _preencherLista();
  _posicionarPopup();
  _popup->show();
  // After _preencherLista the current row is the selected access, or -1 when there is none.
  focarLista(_lista, _lista->currentIndex().row());
}

void DropdownAcessoWidget::pesquisar(const QString& texto) {
  // Also serves callers outside the search box. When called from textEdited the text already
  // matches and is not set again.
  if (_pesquisa->text() != texto) _pesquisa->setText(texto);
  _preencherLista();
  // The popup is placed again because its height follows the number of matches.
  if (_popup->isVisible()) _posicionarPopup();
}

void DropdownAcessoWidget::_preencherLista() {
  const QString texto = _pesquisa->text();
  _filtrados.clear();
  QStringList textos;
  int selecionado = -1;
  for (const Acesso& a : _acessos) {
    QString nome = acessoItemAsString(a);
    // Case-insensitive substring match; an empty search matches every access.
    if (!nome.contains(texto, Qt::CaseInsensitive)) continue;
    // Only the first entry equal to the selected access is marked. Example: with the selection
    // second among three matches, selecionado becomes 1.
    if (selecionado < 0 && _selecionado && a == *_selecionado) selecionado = static_cast<int>(textos.size());
    _filtrados.append(a);
    textos << std::move(nome);
  }
  // The model gets the texts, the marked row (-1 when the selection was filtered out or there is
  // none) and the text to show when nothing matches.
  _lista->modelo()->definir(std::move(textos), selecionado, QString::fromUtf8(kNenhumEncontrado));
  // Current, not selected: the model marks the selected entry.
  if (selecionado >= 0) _lista->selectionModel()->setCurrentIndex(_lista->modelo()->index(selecionado), QItemSelectionModel::NoUpdate);
}

void DropdownAcessoWidget::_posicionarPopup() {
  // The content height is the search box, the gap, and the height of the rows.
  const int conteudo = _pesquisa->sizeHint().height() + _popup->layout()->spacing() + _lista->alturaDasLinhas();
  posicionarLista(_popup, _campo, alturaDoPopup(_popup, conteudo, kAlturaMaximaLista));
}

void DropdownAcessoWidget::escolher(int linha) {
  // The row indexes _filtrados, not _acessos. Out-of-range rows are dropped, such as row 0 when
  // nothing matched.
  if (linha < 0 || linha >= _filtrados.size()) return;
  const Acesso escolhido = _filtrados.at(linha);
  // The popup is hidden before the callback, so the notice the callback causes finds it closed and
  // mostrar does not refill the list.
  _popup->hide();
  if (_aoEscolher) _aoEscolher(escolhido);
}

bool DropdownAcessoWidget::eventFilter(QObject* alvo, QEvent* evento) {
  // Events that open the list are consumed here.
  if (alvo == _campo && pedeAberturaDaLista(evento)) {
    abrir();
    return true;
  }
  // A non-zero step, from events on the field only, moves the choice without opening the list.
  if (const int passo = alvo == _campo ? passoDaEscolha(evento) : 0) {
    const int atual = _selecionado ? static_cast<int>(_acessos.indexOf(*_selecionado)) : -1;
    // Examples: with no selection the first access is chosen; at index 2 with step -1 the choice
    // moves to 1; at 0 with step -1 the result is -1 and is ignored.
    const int proximo = atual < 0 ? 0 : atual + passo;
    if (proximo >= 0 && proximo < _acessos.size() && proximo != atual && _aoEscolher) _aoEscolher(_acessos.at(proximo));
    // Consumed even when nothing moved, so the step never reaches another widget.
    return true;
  }
  if (evento->type() != QEvent::KeyPress) return QWidget::eventFilter(alvo, evento);
  auto* k = static_cast<QKeyEvent*>(evento);
  // Shortcuts with Ctrl, Alt or Meta are left for others.
  const bool comando = (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
  // Example: typing a while the list has focus moves focus to the search box and delivers the a
  // there, which edits the text and refilters the list.
  if (alvo == _lista && !comando && !k->text().isEmpty() &&
      (k->text().at(0).isPrint() || k->key() == Qt::Key_Backspace)) {
    _pesquisa->setFocus(Qt::OtherFocusReason);
    QCoreApplication::sendEvent(_pesquisa, k);
    return true;
  }
  if (alvo == _pesquisa) {
    switch (k->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        // Arrow and page keys in the search box move the list's current row, and the list takes
        // focus.
        focarLista(_lista, _lista->currentIndex().row());
        QCoreApplication::sendEvent(_lista, k);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        // The row the keyboard marks, else the first one left by the search.
        const int linha = _lista->currentIndex().isValid() ? _lista->currentIndex().row() : 0;
        // When nothing matched, row 0 is out of range and escolher ignores it.
        escolher(linha);
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(alvo, evento);
}

// ---- boxes of the selected access ----

NenhumAcessoSelecionadoWidget::NenhumAcessoSelecionadoWidget(QWidget* parent) : QFrame(parent) {
  caixaBranca(this, "NenhumAcessoSelecionadoWidget");
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 32, 24, 32);
  coluna->addWidget(textoCentrado(QStringLiteral("Nenhum acesso selecionado")));
}

ItemDadosAcessoWidget::ItemDadosAcessoWidget(const QString& rotulo, const QString& valor, QWidget* parent)
    : QWidget(parent) {
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 0, 0, 0);
  linha->setSpacing(8);
  _rotulo = new QLabel(rotulo, this);
  _rotulo->setTextFormat(Qt::PlainText);
  // The fixed label width lines the values up in one column across all four rows.
  _rotulo->setFixedWidth(kLarguraRotulo);
  _rotulo->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  _valor = new QLabel(this);
  _valor->setTextFormat(Qt::PlainText);
  _valor->setWordWrap(true);
  _valor->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _valor->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  linha->addWidget(_rotulo);
  linha->addWidget(_valor, 1);
  definirValor(valor);
}

void ItemDadosAcessoWidget::definirValor(const QString& valor) {
  // Setting identical text again would clear any selection the user made by mouse, so it is
  // skipped.
  if (_valor->text() != valor) _valor->setText(valor);
}

DadosAcessoView::DadosAcessoView(QWidget* parent) : QFrame(parent) {
  caixaBranca(this, "DadosAcessoView");
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 20, 24, 20);
  coluna->setSpacing(10);
  coluna->addWidget(tituloCaixa(QStringLiteral("Dados de acesso")));
  _usuario = new ItemDadosAcessoWidget(QStringLiteral("Usuário"), QString(), this);
  _conta = new ItemDadosAcessoWidget(QStringLiteral("Conta"), QString(), this);
  _documento = new ItemDadosAcessoWidget(QStringLiteral("Documento"), QString(), this);
  _cliente = new ItemDadosAcessoWidget(QStringLiteral("Cliente"), QString(), this);
  for (auto* item : {_usuario, _conta, _documento, _cliente}) coluna->addWidget(item);
}

void DadosAcessoView::mostrar(const Acesso& acesso) {
  // Missing fields show as empty.
  _usuario->definirValor(acesso.nomeUsuario.value_or(QString()));
  _conta->definirValor(acesso.conta.value_or(QString()));
  // The document is shown formatted by formatCnpjCpf.
  _documento->definirValor(FormatInputRoute().formatCnpjCpf(acesso.documento.value_or(QString())));
  _cliente->definirValor(acesso.fantasia.value_or(QString()));
}

// ---- application cards ----

NomeAplicativoWidget::NomeAplicativoWidget(const QString& nome, int linhas, QWidget* parent)
    : QWidget(parent), _nome(nome), _linhas(std::clamp(linhas, 1, kLinhasMaximas)) {
  QFont f(QString::fromLatin1(Tema::kFonte));
  f.setPixelSize(18);
  setFont(f);
  // The fixed vertical policy makes the height from sizeHint hold.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize NomeAplicativoWidget::sizeHint() const {
  // The height always reserves kLinhasMaximas lines, so every card is the same height; the width
  // is the card's width less its 8 + 8 margins.
  return {CartaoAplicativoWidget::kLargura - 16, QFontMetrics(font()).lineSpacing() * kLinhasMaximas};
}

QStringList NomeAplicativoWidget::linhasDesenhadas() const {
  const QFontMetrics fm(font());
  // At least 1, so a layout pass before the widget is sized does not use a zero width.
  const int largura = std::max(1, width());
  QString texto = _nome;
  // A name containing a line break is laid out as if it had a blank there.
  texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QTextLayout layout(texto, font());
  QTextOption opcao(Qt::AlignHCenter);
  // Wraps at word boundaries, but splits a word longer than the width.
  opcao.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opcao);
  QStringList r;
  layout.beginLayout();
  for (QTextLine linha = layout.createLine(); linha.isValid(); linha = layout.createLine()) {
    linha.setLineWidth(largura);
    // Example: with _linhas 2, the first line is taken as laid out, and at the second line
    // r.size() is 1, so the rest is elided into it. With _linhas 1, the first line takes the whole
    // name, elided.
    if (r.size() == _linhas - 1) {
      // The last line allowed takes what is left, cut with an ellipsis when it does not fit.
      r << fm.elidedText(texto.mid(linha.textStart()).trimmed(), Qt::ElideRight, largura);
      break;
    }
    r << texto.mid(linha.textStart(), linha.textLength()).trimmed();
  }
  layout.endLayout();
  return r;
}

void NomeAplicativoWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(Tema::primaria());
  const int altura = QFontMetrics(font()).lineSpacing();
  int y = 0;
  for (const QString& linha : linhasDesenhadas()) {
    // Each line is centered, and the lines stack down from the top by the font's line spacing.
    p.drawText(QRect(0, y, width(), altura), Qt::AlignHCenter | Qt::AlignTop, linha);
    y += altura;
  }
}

namespace {

// A card as assistive technology sees it: a button named by the application, which its press
// action starts.
class CartaoAcessivel : public QAccessibleWidget {
 public:
  explicit CartaoAcessivel(CartaoAplicativoWidget* cartao) : QAccessibleWidget(cartao, QAccessible::Button) {}
  // Press is listed first, ahead of the base class's actions.
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& acao) override {
    if (acao == pressAction()) {
      // This cast holds because fabricaCartao creates this interface only for
      // CartaoAplicativoWidget.
      auto* c = static_cast<CartaoAplicativoWidget*>(widget());
      // Emits the same signal as a click, so an activation from assistive technology takes the
      // same launch path.
      Q_EMIT c->tocado(c->indice());
      return;
    }
    QAccessibleWidget::doAction(acao);
  }
  QStringList keyBindingsForAction(const QString& acao) const override {
    // Matches keys keyPressEvent acts on; Enter starts the card as well.
    if (acao == pressAction()) return {QStringLiteral("Return"), QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(acao);
  }
};

QAccessibleInterface* fabricaCartao(const QString& classe, QObject* objeto) {
  // Returning nullptr for other classes leaves them to Qt's other factories.
  if (classe == QLatin1String("CartaoAplicativoWidget") && objeto != nullptr && objeto->isWidgetType())
    return new CartaoAcessivel(static_cast<CartaoAplicativoWidget*>(objeto));
  return nullptr;
}

}  // namespace

CartaoAplicativoWidget::CartaoAplicativoWidget(int indice, const Aplicacao& aplicacao, QWidget* parent)
    : QWidget(parent), _indice(indice) {
  // The static lambda installs the factory once per program, when the first card is built.
  static const bool fabrica = [] {
    QAccessible::installFactory(fabricaCartao);
    return true;
  }();
  (void)fabrica;
  setObjectName(QStringLiteral("CartaoAplicativoWidget"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedWidth(kLargura);
  const QString nome = aplicacao.nome.value_or(QString());
  setToolTip(dicaEmTextoSimples(nome));
  // The name is drawn, not held by a label: assistive technology reads it from here. Its
  // description would be the tooltip's markup: the plain name instead.
  setAccessibleName(nome);
  setAccessibleDescription(nome);
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(8, 8, 8, 8);
  coluna->setSpacing(8);
  _icone = new QLabel(this);
  _icone->setFixedSize(kIcone, kIcone);
  // Only an icon that is present is drawn; a rejected image gives a null pixmap and the label
  // stays empty.
  if (aplicacao.icone) {
    _icone->setPixmap(AplicativosAcessosWidget::imagemIcone(*aplicacao.icone, QSize(kIcone, kIcone), devicePixelRatioF()));
  }
  coluna->addWidget(_icone, 0, Qt::AlignHCenter);
  _nome = new NomeAplicativoWidget(
      nome, AplicativosAcessosWidget::verificaTextoMultilinha(nome) ? NomeAplicativoWidget::kLinhasMaximas : 1, this);
  coluna->addWidget(_nome);
  _spinner = new Spinner(Tema::primaria(), 36, this);
  _spinner->hide();
  coluna->addWidget(_spinner, 0, Qt::AlignCenter);
  coluna->addStretch(1);
  // The height is the top margin + icon + spacing + name + bottom margin. The hidden spinner is
  // not counted, because when it shows it takes the place of the icon and name.
  setFixedHeight(coluna->contentsMargins().top() + kIcone + coluna->spacing() + _nome->sizeHint().height() +
                 coluna->contentsMargins().bottom());
}

void CartaoAplicativoWidget::definirIniciando(bool iniciando) {
  _icone->setVisible(!iniciando);
  _nome->setVisible(!iniciando);
  _spinner->setVisible(iniciando);
}

// isHidden rather than isVisible, so the answer holds even while the card itself is not shown.
bool CartaoAplicativoWidget::iniciando() const { return !_spinner->isHidden(); }

void CartaoAplicativoWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Only a release inside the card counts, so dragging off the card before releasing cancels the
  // press.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tocado(_indice);
  QWidget::mouseReleaseEvent(event);
}

void CartaoAplicativoWidget::keyPressEvent(QKeyEvent* event) {
  const int tecla = event->key();
  if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_Space) {
    // Auto-repeat is ignored, so holding a key starts the application once.
    if (!event->isAutoRepeat()) Q_EMIT tocado(_indice);
    return;
  }
  QWidget::keyPressEvent(event);
}

AplicativosAcessosWidget::AplicativosAcessosWidget(QWidget* parent) : QFrame(parent) {
  caixaBranca(this, "AplicativosAcessosWidget");
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 20, 24, 20);
  coluna->setSpacing(12);
  coluna->addWidget(tituloCaixa(QStringLiteral("Aplicativos")));
  _grade = new QWidget(this);
  // The grid follows the box's width (columns are recomputed); the cards never widen the screen.
  _grade->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _gradeLayout = new QGridLayout(_grade);
  _gradeLayout->setContentsMargins(0, 0, 0, 0);
  _gradeLayout->setSpacing(12);
  // Cards pack to the top-left instead of spreading across the box.
  _gradeLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  coluna->addWidget(_grade);
  _vazio = textoCentrado(QStringLiteral("Nenhum aplicativo registrado."));
  // Parented to this box, so the label lives with it.
  _vazio->setParent(this);
  coluna->addWidget(_vazio);

  _paginas = new QWidget(this);
  _paginas->setObjectName(QStringLiteral("paginasAplicativos"));
  auto* linha = new QHBoxLayout(_paginas);
  linha->setContentsMargins(0, 0, 0, 0);
  linha->setSpacing(12);
  auto botaoPagina = [this](const QString& texto) {
    auto* b = new QPushButton(texto, _paginas);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { font-size: 16px; color: %1; background: white; border: 1px solid %1;"
                                    " border-radius: 5px; padding: 6px 16px; }"
                                    " QPushButton:disabled { color: rgba(0, 0, 0, 97); border-color: rgba(0, 0, 0, 31); }")
                         .arg(Tema::primaria().name()));
    return b;
  };
  _anterior = botaoPagina(QStringLiteral("Anteriores"));
  _proximos = botaoPagina(QStringLiteral("Próximos"));
  _textoPaginas = new QLabel(_paginas);
  _textoPaginas->setTextFormat(Qt::PlainText);
  _textoPaginas->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  linha->addStretch(1);
  linha->addWidget(_anterior);
  linha->addWidget(_textoPaginas);
  linha->addWidget(_proximos);
  linha->addStretch(1);
  // A new page opens at its top: its first card takes the focus (the navigator brings it into
  // view), not the page button at the bottom.
  auto virar = [this](int passo) {
    const int antes = _pagina;
    mostrarPagina(_pagina + passo);
    // Focus moves only when the page actually changed, so a click at either end leaves focus where
    // it is.
    if (_pagina != antes && !_cartoes.isEmpty()) _cartoes.first()->setFocus(Qt::OtherFocusReason);
  };
  connect(_anterior, &QPushButton::clicked, this, [virar] { virar(-1); });
  connect(_proximos, &QPushButton::clicked, this, [virar] { virar(1); });
  coluna->addWidget(_paginas);
  _paginas->hide();
}

int AplicativosAcessosWidget::paginas() const {
  // Ceiling division: n applications at k per page give (n+k-1)/k pages, so 0 applications give 0
  // pages and k+1 give 2.
  return static_cast<int>((_aplicacoes.size() + kCartoesPorPagina - 1) / kCartoesPorPagina);
}

bool AplicativosAcessosWidget::verificaTextoMultilinha(const QString& texto) {
  QFont f(QString::fromLatin1(Tema::kFonte));
  // Measured at 14px over a 100px width, independently of the 18px font the card draws with. Text
  // that fits on one line, including empty text, gives false.
  f.setPixelSize(14);
  QTextLayout layout(texto, f);
  QTextOption opcao;
  opcao.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opcao);
  int linhas = 0;
  layout.beginLayout();
  for (QTextLine linha = layout.createLine(); linha.isValid(); linha = layout.createLine()) {
    linha.setLineWidth(100);
    ++linhas;
  }
  layout.endLayout();
  return linhas > 1;
}

QPixmap AplicativosAcessosWidget::imagemIcone(const QString& base64, QSize tamanho, qreal escala) {
  // Every 4 Base64 characters decode to at most 3 bytes, so text that would decode well past
  // kTamanhoMaximoIcone is rejected before any decoding.
  if (base64.size() / 4 * 3 > kTamanhoMaximoIcone + 3) return {};
  // Surrounding blanks are trimmed; any other invalid character makes the decode fail.
  const auto decodificado = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decodificado || decodificado.decoded.isEmpty() || decodificado.decoded.size() > kTamanhoMaximoIcone) return {};
  // Only pictures that reference nothing outside themselves are drawn.
  if (!svgAutocontido(decodificado.decoded)) return {};
  QSvgRenderer svg(decodificado.decoded);
  if (!svg.isValid()) return {};
  // The image is in device pixels: for example, a 40x40 size at scale 2 gives 80x80.
  QImage img(tamanho * escala, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  svg.render(&p);
  p.end();
  QPixmap pixmap = QPixmap::fromImage(img);
  // With the ratio set, the pixmap draws at its logical size on high-density screens.
  pixmap.setDevicePixelRatio(escala);
  return pixmap;
}

void AplicativosAcessosWidget::mostrar(const QList<Aplicacao>& aplicacoes) {
  // The same list after the first build does nothing, so the page and focus stay. _construido
  // makes even a first, empty list build the empty-state text.
  if (_construido && aplicacoes == _aplicacoes) return;
  _construido = true;
  _aplicacoes = aplicacoes;
  // A new list always opens on its first page.
  _pagina = 0;
  _construirPagina();
}

void AplicativosAcessosWidget::mostrarPagina(int pagina) {
  // With 0 pages the upper bound is max(0, -1) = 0, so the page clamps to 0.
  const int p = std::clamp(pagina, 0, std::max(0, paginas() - 1));
  if (p == _pagina) return;
  _pagina = p;
  _construirPagina();
}

void AplicativosAcessosWidget::_construirPagina() {
  // Each old card leaves the grid and is hidden now; the event loop destroys it later.
  for (auto* c : _cartoes) {
    _gradeLayout->removeWidget(c);
    c->hide();
    c->deleteLater();
  }
  _cartoes.clear();
  const int total = static_cast<int>(_aplicacoes.size());
  const int primeiro = _pagina * kCartoesPorPagina;
  // The last page ends at total, so it can hold fewer cards than kCartoesPorPagina.
  const int fim = std::min(total, primeiro + kCartoesPorPagina);
  for (int i = primeiro; i < fim; ++i) {
    // The card keeps its index in the whole list, not its position on the page; runAppCloud relies
    // on that.
    auto* cartao = new CartaoAplicativoWidget(i, _aplicacoes.at(i), _grade);
    connect(cartao, &CartaoAplicativoWidget::tocado, this, [this](int indice) {
      Navigator* n = Navigator::of(this);
      runAppCloud(n != nullptr ? n->estado() : nullptr, indice);
    });
    // Arrow, Home and End keys on each card go through eventFilter below.
    cartao->installEventFilter(this);
    _cartoes.append(cartao);
  }
  // New cards join the focus chain at its end: they go in reading order before the page buttons.
  QWidget* anterior = _anterior->previousInFocusChain();
  for (auto* c : _cartoes) {
    QWidget::setTabOrder(anterior, c);
    anterior = c;
  }
  if (!_cartoes.isEmpty()) {
    QWidget::setTabOrder(anterior, _anterior);
    QWidget::setTabOrder(_anterior, _proximos);
  }
  _grade->setVisible(!_cartoes.isEmpty());
  _vazio->setVisible(_cartoes.isEmpty());
  _paginas->setVisible(paginas() > 1);
  _anterior->setEnabled(_pagina > 0);
  _proximos->setEnabled(_pagina + 1 < paginas());
  // With no applications this reads 1–0 de 0, but the page row is hidden then, since paginas() is
  // 0.
  _textoPaginas->setText(QStringLiteral("%1–%2 de %3").arg(primeiro + 1).arg(fim).arg(total));
  // Resetting the column count forces _distribuir to place the new cards even when the width is
  // unchanged.
  _colunas = 0;
  _distribuir();
  // The spinner is applied again, because a launch may still be running when the page changes.
  _mostrarIniciando();
}

void AplicativosAcessosWidget::_distribuir() {
  // Before the grid has a width, the box's width less its 24 + 24 margins is used.
  const int largura = _grade->width() > 0 ? _grade->width() : contentsRect().width() - 48;
  // n cards take n·width + (n−1)·spacing. For example, 500px with a 120px card and 12px spacing
  // gives 512 / 132 = 3 columns.
  const int colunas = std::max(1, (largura + _gradeLayout->spacing()) / (CartaoAplicativoWidget::kLargura + _gradeLayout->spacing()));
  // When the column count has not changed, the cards stay where they are.
  if (colunas == _colunas) return;
  _colunas = colunas;
  for (auto* c : _cartoes) _gradeLayout->removeWidget(c);
  for (int i = 0; i < _cartoes.size(); ++i) {
    _gradeLayout->addWidget(_cartoes.at(i), i / colunas, i % colunas);
    // Cards created after the grid was shown start hidden, so each one is shown explicitly.
    _cartoes.at(i)->show();
  }
}

void AplicativosAcessosWidget::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // A resize can change the column count, so the cards are laid out again.
  _distribuir();
}

bool AplicativosAcessosWidget::eventFilter(QObject* alvo, QEvent* evento) {
  // Until the cards have been laid out in columns, keys pass through untouched.
  if (evento->type() != QEvent::KeyPress || _colunas <= 0) return QFrame::eventFilter(alvo, evento);
  const auto i = _cartoes.indexOf(static_cast<CartaoAplicativoWidget*>(alvo));
  if (i < 0) return QFrame::eventFilter(alvo, evento);
  const auto* k = static_cast<QKeyEvent*>(evento);
  // Keys with modifiers, such as Shift+Tab, keep their usual handling.
  if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) return QFrame::eventFilter(alvo, evento);
  qsizetype alvoIndice = -1;
  switch (k->key()) {
    case Qt::Key_Left: alvoIndice = i - 1; break;
    case Qt::Key_Right: alvoIndice = i + 1; break;
    // Up and Down move by one row: at card 5 with 3 columns, Up goes to card 2.
    case Qt::Key_Up: alvoIndice = i - _colunas; break;
    case Qt::Key_Down: alvoIndice = i + _colunas; break;
    case Qt::Key_Home: alvoIndice = 0; break;
    case Qt::Key_End: alvoIndice = _cartoes.size() - 1; break;
    default: return QFrame::eventFilter(alvo, evento);
  }
  if (alvoIndice >= 0 && alvoIndice < _cartoes.size()) {
    // The navigator brings the card into view in the screen's scrolling list.
    _cartoes.at(alvoIndice)->setFocus(Qt::OtherFocusReason);
  }
  // Consumed even when the target is out of range, so arrow keys never leave the grid or scroll
  // the page.
  return true;
}

void AplicativosAcessosWidget::_mostrarIniciando() {
  // A card shows the spinner only while its index is the one being started.
  for (auto* c : _cartoes) c->definirIniciando(_indiceIniciando == c->indice());
}

void AplicativosAcessosWidget::runAppCloud(WidgetUpdateRoute* estado, int indice) {
  // One launch at a time: while the spinner shows, other presses are ignored.
  if (_indiceIniciando) return;
  if (estado == nullptr || !estado->acesso()) return;
  // The access is copied, so later state changes do not affect this launch.
  const Acesso acesso = *estado->acesso();
  const QList<Aplicacao> aplicacoes = acesso.aplicacoes.value_or(QList<Aplicacao>{});
  // The index is checked against the access as it stands now, since the state may have changed
  // after the card was built.
  if (indice < 0 || indice >= aplicacoes.size()) return;
  _indiceIniciando = indice;
  _mostrarIniciando();
  // The spinner lasts a fixed time, kDuracaoSpinnerMs, whether or not the launch has finished.
  QTimer::singleShot(kDuracaoSpinnerMs, this, [this] {
    _indiceIniciando.reset();
    _mostrarIniciando();
  });
  const AcessosView::Servicos& s = AcessosView::servicos();
  if (acesso.usaRemoteDesktop()) {
    // An RDP launch that fails at once is reported in a dialog over this box.
    Async::iniciar(iniciarRdpEAvisar(s.rdp, aplicacoes.at(indice), this));
  } else {
    // The Quorix service is called directly with the access's credentials; its failures get no
    // dialog here.
    Async::iniciar(s.quorix(aplicacoes.at(indice), acesso.credenciais));
  }
}
