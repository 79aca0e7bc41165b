/*
 * Builds the sidebar column (logo, four navigation items, the link-quality box and the
 * accesses-update button) and updates it in place. SidebarWidget::atualizar first resets the
 * diagnostics item's routes for the run stage. It then lets every item decide from the route name
 * whether it is active, and finally hands the state's quality report to the box. Items restyle
 * only when their active flag changes, and the update button calls one action stored for the whole
 * program.
 */
#include "widget/layout/sidebar_widget.h"

#include <QFrame>
#include <QPainter>
#include <QVBoxLayout>

#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "widget/icones.h"
#include "widget/layout/estaticas_conexao_widget.h"
#include "widget/teclado.h"
#include "widget/tema.h"

bool isItemActive(const QString& routeName, const QStringList& rotas) {
  // An empty route name, as before the page knows its route, never activates an item.
  if (routeName.isEmpty()) return false;
  for (const QString& r : rotas) {
    // A substring test, not equality: "/diagnostico" matches both "/diagnostico" and
    // "/diagnostico/disclaimer", and "/acessos" matches any route name containing it.
    if (routeName.contains(r)) return true;
  }
  return false;
}

QStringList diagnosticoRotas(std::optional<int> etapa) {
  // Only the first entry decides where a press goes: stage 1 goes straight to "/diagnostico", any
  // other stage or none goes to the disclaimer. The "/diagnostico" entry keeps the item active on
  // both routes in either case.
  if (etapa && *etapa == 1) return {QStringLiteral("/diagnostico"), QStringLiteral("/diagnostico")};
  return {QStringLiteral("/diagnostico/disclaimer"), QStringLiteral("/diagnostico")};
}

LogotipoWidget::LogotipoWidget(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("LogotipoWidget"));
  setFixedSize(180, 32);
  // Drawn at the widget's device pixel ratio so the picture stays sharp on scaled screens; a
  // missing asset gives a null pixmap and an empty label.
  setPixmap(Icones::imagem(QStringLiteral("assets/logotipo_pequena.png"), QSize(180, 32), devicePixelRatioF()));
}

ItemSidebarWidget::ItemSidebarWidget(QString icone, QString iconeAtivo, QString titulo, QStringList rotas,
                                     QWidget* parent)
    : QPushButton(parent),
      _icone(std::move(icone)),
      _iconeAtivo(std::move(iconeAtivo)),
      _titulo(std::move(titulo)),
      _rotas(std::move(rotas)) {
  setObjectName(QStringLiteral("ItemSidebarWidget"));
  setText(_titulo);
  setIconSize(QSize(25, 25));
  setCursor(Qt::PointingHandCursor);
  // Tab focus only, so clicking an item does not give it keyboard focus.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(48);
  connect(this, &QPushButton::clicked, this, [this] {
    // With no routes there is no navigation; with no navigator above the item the press also does
    // nothing.
    if (_rotas.isEmpty()) return;
    if (Navigator* n = Navigator::of(this)) n->pushNamed(_rotas.first());
  });
  _aplicarAparencia();
}

void ItemSidebarWidget::atualizar(const QString& routeName) {
  const bool ativo = isItemActive(routeName, _rotas);
  // _montado is set by the constructor's _aplicarAparencia, so after that an unchanged active flag
  // skips the restyle and icon reload.
  if (ativo == _ativo && _montado) return;
  _ativo = ativo;
  _aplicarAparencia();
}

void ItemSidebarWidget::_aplicarAparencia() {
  _montado = true;
  // Active items show the alternate picture.
  setIcon(Icones::icone(_ativo ? _iconeAtivo : _icone));
  const QString base = QStringLiteral(
      "QPushButton { text-align: left; font-size: 20px; border: none; border-radius: 5px;"
      " padding: 10px 14px; background: %1; color: %2; font-weight: %3; }");
  if (_ativo) {
    setStyleSheet(base.arg(QStringLiteral("white"), Tema::primaria().name(), QStringLiteral("500")) +
                  QStringLiteral(" QPushButton:pressed { background: white; }"));
  } else {
    setStyleSheet(base.arg(QStringLiteral("transparent"), Tema::terciaria().name(), QStringLiteral("400")) +
                  QStringLiteral(" QPushButton:hover { background: rgba(0, 44, 89, 12); }"
                                 " QPushButton:pressed { background: rgba(0, 44, 89, 30); }"));
  }
}

namespace {
// A function-local static holds one action shared by every sidebar. It is created on first use, so
// the action can be set before or after any sidebar exists.
SidebarWidget::AcaoAtualizar& acaoAtualizar() {
  static SidebarWidget::AcaoAtualizar acao;
  return acao;
}
}  // namespace

void SidebarWidget::definirAtualizarAcessos(AcaoAtualizar acao) { acaoAtualizar() = std::move(acao); }

SidebarWidget::SidebarWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SidebarWidget"));
  Teclado::marcarMoldura(this, 0);
  setFixedWidth(kLargura);
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(16, 20, 16, 16);
  coluna->setSpacing(6);

  auto* logo = new LogotipoWidget(this);
  coluna->addWidget(logo, 0, Qt::AlignHCenter);
  coluna->addSpacing(24);

  // Items are appended to _itens in the order they are added, which is the order itens() returns
  // and atualizar walks.
  auto adicionar = [&](const char* icone, const char* ativo, const QString& titulo, const QStringList& rotas) {
    auto* item = new ItemSidebarWidget(QString::fromUtf8(icone), QString::fromUtf8(ativo), titulo, rotas, this);
    _itens << item;
    coluna->addWidget(item);
    return item;
  };
  adicionar("assets/icons/Acessos.svg", "assets/icons/Acessos 2.svg", QStringLiteral("Acessos"),
            {QStringLiteral("/acessos"), QStringLiteral("/novo-acesso")});
  adicionar("assets/icons/Suporte.svg", "assets/icons/suporte 2.svg", QStringLiteral("Suporte"),
            {QStringLiteral("/suporte")});
  // Kept so atualizar can swap its routes; it starts with the routes for no stage.
  _diagnostico = adicionar("assets/icons/Diagnóstico.svg", "assets/icons/Diagnóstico 2.svg",
                           QStringLiteral("Diagnóstico"), diagnosticoRotas(std::nullopt));
  adicionar("assets/icons/Senha.svg", "assets/icons/Senha 2.svg", QStringLiteral("PIN"), {QStringLiteral("/senha")});

  coluna->addStretch(1);

  _estatisticas = new EstaticasConexaoWidget(this);
  coluna->addWidget(_estatisticas);
  coluna->addSpacing(10);

  auto* divisor = new QFrame(this);
  divisor->setObjectName(QStringLiteral("divisorSidebar"));
  divisor->setFixedHeight(1);
  divisor->setStyleSheet(QStringLiteral("background: %1;").arg(Tema::primaria().name()));
  coluna->addWidget(divisor);

  _atualizar = new QPushButton(Icones::icone(QStringLiteral("assets/icons/atualizar acessos.svg")),
                               QStringLiteral("ATUALIZAR ACESSOS"), this);
  _atualizar->setObjectName(QStringLiteral("botaoAtualizarAcessos"));
  _atualizar->setIconSize(QSize(25, 25));
  _atualizar->setCursor(Qt::PointingHandCursor);
  _atualizar->setStyleSheet(
      QStringLiteral("QPushButton { font-size: 16px; font-weight: bold; color: %1; background: transparent;"
                     " border: none; border-radius: 5px; padding: 10px 8px; }"
                     " QPushButton:hover { background: rgba(0, 44, 89, 12); }")
          .arg(Tema::primaria().name()));
  connect(_atualizar, &QPushButton::clicked, this, [this] {
    // While no action is set the press does nothing; the sidebar itself is passed as the context.
    if (acaoAtualizar()) acaoAtualizar()(this);
  });
  coluna->addWidget(_atualizar);
}

// The first item whose title matches exactly, or null.
ItemSidebarWidget* SidebarWidget::item(const QString& titulo) const {
  for (auto* i : _itens) {
    if (i->titulo() == titulo) return i;
  }
  return nullptr;
}

std::optional<int> SidebarWidget::etapaDiagnostico(const WidgetUpdateRoute* estado) {
  // No state or no run model gives no stage, which diagnosticoRotas treats like any stage other
  // than 1.
  if (estado == nullptr || !estado->diagnosticsModel()) return std::nullopt;
  return estado->diagnosticsModel()->etapa;
}

void SidebarWidget::atualizar(const QString& routeName, const WidgetUpdateRoute* estado) {
  // The routes are swapped before the items update, so both the active check and any later press
  // use the list for the current stage.
  _diagnostico->setRotas(diagnosticoRotas(etapaDiagnostico(estado)));
  for (auto* i : _itens) i->atualizar(routeName);
  // A null state, or a state without infos, clears the box back to its captions.
  _estatisticas->mostrar(EstaticasConexaoWidget::qualidadeAtual(estado));
}

void SidebarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Tema::superficie());
}
