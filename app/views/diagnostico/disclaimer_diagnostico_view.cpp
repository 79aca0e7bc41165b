/*
 * Builds the diagnostics notice: a scrolling column holding a white card with a header, rich-text
 * paragraphs, bullet items, a selection area kept hidden until accesses exist, and the "Eu
 * concordo" button. On each show the view calls seguirEstado with its state pointer and atualizar,
 * copies the state's access only on the first show, then runs atualizar. atualizar keeps the
 * selection area and the drop-down in step with the state's access list, and keeps `_acesso`
 * pointing at an entry of that list or at none. _concodar passes that access on to "/diagnostico".
 * resizeEvent keeps the card tall enough to fill the window.
 */
#include "views/diagnostico/disclaimer_diagnostico_view.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/acessos/acessos_view.h"
#include "views/diagnostico/partes_diagnostico.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/icones.h"
#include "widget/layout/layout_widget.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

// Plain and bold parts, alternating from plain, as escaped rich text.
QString comNegrito(const QStringList& partes) {
  // Each part is escaped before it is wrapped, so markup typed in the text shows literally. Odd
  // indexes are bold: {"a", "b", "c"} gives "a<b>b</b>c".
  QString html;
  for (int i = 0; i < partes.size(); ++i) {
    const QString t = partes.at(i).toHtmlEscaped();
    html += i % 2 == 1 ? QStringLiteral("<b>%1</b>").arg(t) : t;
  }
  return html;
}

// Returns a parentless label; callers either add it to a layout or give it a parent. The colour
// comes from the theme when the label is built.
QLabel* paragrafo(const QStringList& partes) {
  auto* l = new QLabel(comNegrito(partes));
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  return l;
}

}  // namespace

ItemListaDisclaimerDiagnosticoView::ItemListaDisclaimerDiagnosticoView(const QStringList& partes, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ItemListaDisclaimerDiagnosticoView"));
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(12, 0, 0, 0);
  linha->setSpacing(10);
  // The dot sits in its own column with an 8 px top margin and a stretch below it, so on wrapped
  // text it stays beside the first line instead of being centred vertically.
  auto* ponto = new QVBoxLayout;
  ponto->setContentsMargins(0, 8, 0, 0);
  ponto->addWidget(new PartesDiagnostico::Ponto(this));
  ponto->addStretch(1);
  linha->addLayout(ponto);
  _texto = paragrafo(partes);
  // The label is built parentless by paragrafo, so it is parented here before the row lays it out.
  _texto->setParent(this);
  linha->addWidget(_texto, 1);
}

DisclaimerDiagnosticoView::DisclaimerDiagnosticoView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DisclaimerDiagnosticoView"));
  QVBoxLayout* margem = PartesDiagnostico::colunaRolavel(this);
  _cartao = PartesDiagnostico::cartaoBranco("cartaoDisclaimer", margem->parentWidget());
  margem->addWidget(_cartao);
  // The stretch below the card keeps the card at the top of the scrolling column.
  margem->addStretch(1);

  auto* coluna = new QVBoxLayout(_cartao);
  coluna->setContentsMargins(36, 28, 36, 28);
  coluna->setSpacing(14);

  auto* cabecalho = new QHBoxLayout;
  cabecalho->setSpacing(12);
  auto* imagem = new QLabel(_cartao);
  imagem->setPixmap(Icones::imagem(QStringLiteral("assets/icons/Diagnóstico 2.svg"), QSize(40, 40), devicePixelRatioF()));
  cabecalho->addWidget(imagem);
  auto* titulo = new QLabel(QStringLiteral("Aviso de Diagnóstico de Rede"), _cartao);
  titulo->setObjectName(QStringLiteral("tituloDisclaimer"));
  titulo->setTextFormat(Qt::PlainText);
  titulo->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  cabecalho->addWidget(titulo, 1);
  coluna->addLayout(cabecalho);

  coluna->addWidget(paragrafo({QStringLiteral("Este recurso realiza testes automáticos para identificar problemas de "
                                              "conexão e desempenho de rede. ") +
                               QStringLiteral("Durante o processo:")}));
  coluna->addWidget(new ItemListaDisclaimerDiagnosticoView(
      {QStringLiteral("Você será solicitado a informar "), QStringLiteral("nome, telefone e e-mail"),
       QStringLiteral(" para que nossa equipe de suporte possa entrar em contato após a análise.")},
      _cartao));
  coluna->addWidget(new ItemListaDisclaimerDiagnosticoView(
      {QStringLiteral("Serão coletados resultados de testes de rede (ping na rede local, no Google e no servidor da "
                      "NORVALE).")},
      _cartao));
  coluna->addWidget(new ItemListaDisclaimerDiagnosticoView(
      {QStringLiteral("Também serão coletadas informações técnicas do seu computador, como "),
       QStringLiteral("dados de hardware, armazenamento, memória, placa de vídeo e impressoras instaladas.")},
      _cartao));
  coluna->addWidget(paragrafo({QStringLiteral("Essas informações serão enviadas por e-mail para nossa equipe de "
                                              "suporte com o único objetivo de "),
                               QStringLiteral("auxiliar no diagnóstico e solução do seu problema.")}));
  coluna->addWidget(
      paragrafo({QStringLiteral("Nenhum dado coletado será compartilhado com terceiros ou utilizado para outros fins.")}));
  coluna->addWidget(paragrafo({QStringLiteral("Ao prosseguir, você "),
                               QStringLiteral("autoriza a coleta e o envio dessas informações para a nossa equipe de "
                                              "suporte.")}));

  _selecao = new QWidget(_cartao);
  _selecao->setObjectName(QStringLiteral("selecaoAcesso"));
  _colunaSelecao = new QVBoxLayout(_selecao);
  _colunaSelecao->setContentsMargins(0, 6, 0, 0);
  _colunaSelecao->setSpacing(10);
  // The sentence sits at index 1, a bold slot, so it is shown in bold; the explanation after it at
  // index 2 stays plain.
  _colunaSelecao->addWidget(paragrafo({QString(), QStringLiteral("Selecione o seu usuário para continuar."),
                                       QStringLiteral(" Usaremos as informações deste usuário para identificar o "
                                                      "diagnóstico enviado à nossa equipe.")}));
  coluna->addWidget(_selecao);
  // Stays hidden until atualizar finds at least one access.
  _selecao->hide();
  coluna->addStretch(1);

  _concordar = new BotaoPadraoWidget(std::nullopt, [this] { _concodar(); }, QStringLiteral("Eu concordo"), _cartao);
  Teclado::marcarPrincipal(_concordar);
  _concordar->setMinimumWidth(180);
  coluna->addWidget(_concordar, 0, Qt::AlignHCenter);
}

void DisclaimerDiagnosticoView::_concodar() {
  // Without a navigator above the view the press does nothing.
  Navigator* n = Navigator::of(this);
  if (n == nullptr) return;
  // With no access chosen the "acesso" argument is a null QVariant rather than a missing key.
  n->pushNamed(QStringLiteral("/diagnostico"),
               {{QStringLiteral("acesso"), _acesso ? QVariant::fromValue(*_acesso) : QVariant()}});
}

void DisclaimerDiagnosticoView::atualizar() {
  // The static empty list gives the reference below something to bind to while there is no state.
  static const QList<Acesso> kNenhum;
  const QList<Acesso>& acessos = _estado ? _estado->acessos() : kNenhum;
  _selecao->setVisible(!acessos.isEmpty());
  // The list is built again only when the accesses changed.
  if (_dropdown != nullptr && acessos == _acessosMostrados) return;
  _acessosMostrados = acessos;
  // The chosen access follows the list: its fresh copy when it is still there, none once it
  // has left it (removed, or the list replaced), so "Eu concordo" never sends a stale one.
  if (_acesso) {
    const auto mesmo = std::find_if(acessos.begin(), acessos.end(), [this](const Acesso& a) {
      // Matched by id when the chosen access has one, otherwise by whole-value equality; the
      // list's copy then replaces the old one, so later fields of that access are current.
      return _acesso->id ? a.id == _acesso->id : a == *_acesso;
    });
    _acesso = mesmo != acessos.end() ? std::optional<Acesso>(*mesmo) : std::nullopt;
  }
  // A drop-down built again keeps the focus of the one it replaces.
  QWidget* foco = QApplication::focusWidget();
  // Read before the old drop-down is removed, since after that the focus can no longer be traced
  // to it.
  const bool tinhaFoco = _dropdown != nullptr && foco != nullptr && _dropdown->isAncestorOf(foco);
  if (_dropdown != nullptr) {
    // Hidden at once so it leaves the screen now; deleteLater frees it only when control returns
    // to the event loop.
    _dropdown->hide();
    _dropdown->deleteLater();
    _dropdown = nullptr;
  }
  // With no accesses the old drop-down is gone and no new one is built, so dropdown() returns
  // nullptr.
  if (acessos.isEmpty()) return;
  DropdownPesquisaWidget::Config c;
  c.hint = QStringLiteral("Selecione o acesso");
  for (const Acesso& a : acessos) c.textos << acessoItemAsString(a);
  // `_acesso` was just replaced by the list's own copy, so indexOf finds it; with no access chosen
  // nothing is preselected.
  if (_acesso) c.selecionado = static_cast<int>(acessos.indexOf(*_acesso));
  // The lambda keeps its own copy of the list, so an index always maps to the list this drop-down
  // shows, even after the state changes; an out-of-range index leaves the choice as it was.
  c.onChanged = [this, lista = acessos](int i) {
    if (i >= 0 && i < lista.size()) _acesso = lista.at(i);
  };
  c.iconeAbrir = QStringLiteral("assets/icons/Trocar.svg");
  c.dicaAbrir = QStringLiteral("Trocar acesso");
  _dropdown = new DropdownPesquisaWidget(std::move(c), _selecao);
  _colunaSelecao->addWidget(_dropdown);
  // Shown now, not on the layout's next pass: a screen opening takes its first field at once.
  _dropdown->show();
  // Focus goes back into the new drop-down only if the old one held it; otherwise the navigator is
  // asked to review the focus for this view.
  if (tinhaFoco) {
    Teclado::focarInicio(_dropdown);
  } else if (Navigator* n = Navigator::of(this)) {
    n->reverFoco(this);
  }
}

void DisclaimerDiagnosticoView::showEvent(QShowEvent* event) {
  seguirEstado(this, _estado, [this] { atualizar(); });
  // Only the first show takes the state's access; later shows keep the user's pick, which
  // atualizar then drops if it has left the list.
  if (_primeiroQuadro && _estado) {
    _primeiroQuadro = false;
    _acesso = _estado->acesso();
  }
  atualizar();
  QWidget::showEvent(event);
}

void DisclaimerDiagnosticoView::resizeEvent(QResizeEvent* event) {
  // At least the window's height less 65 (the top bar and the margins).
  if (QWidget* w = window()) _cartao->setMinimumHeight(std::max(0, w->height() - 65 - 40));
  QWidget::resizeEvent(event);
}
