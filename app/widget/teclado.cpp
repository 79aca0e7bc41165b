/*
 * Works out the keyboard order of a screen from dynamic properties: the marker functions tag
 * buttons and frame parts, and the queries read those tags back. ordemDeLeitura collects the Tab
 * stops under a root, sorts them by frame part and then by position, and groups them into visual
 * lines. focarInicio picks the control to start on from that order, through a chain of fallbacks.
 * principalDe and cancelarDe find the buttons that Return and Escape stand for. All state lives in
 * the properties on the widgets themselves.
 */
#include "widget/teclado.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <algorithm>

namespace {

constexpr const char* kPrincipal = "cn_principal";
constexpr const char* kCancelar = "cn_cancelar";
constexpr const char* kMoldura = "cn_moldura";
constexpr const char* kEspera = "cn_espera";
constexpr const char* kSetas = "cn_setas";
// Content comes after the frame's parts.
constexpr int kConteudo = 2;

// A control that a proxy stands in for is skipped; only controls that accept Tab and are enabled
// and visible within the root count.
bool paradaDeTab(QWidget* w, QWidget* raiz) {
  return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(raiz) &&
         w->focusProxy() == nullptr;
}

// The nearest marked ancestor decides, up to but not including the root: a button inside a
// container marked 0 belongs to part 0, and an unmarked one belongs to the content.
int parteDe(QWidget* w, QWidget* raiz) {
  for (QWidget* p = w; p != nullptr && p != raiz; p = p->parentWidget()) {
    const QVariant v = p->property(kMoldura);
    if (v.isValid()) return v.toInt();
  }
  return kConteudo;
}

// Buttons never count as fields, and a line edit counts only when it is editable; any other
// control counts.
bool campo(QWidget* w) {
  if (qobject_cast<QAbstractButton*>(w) != nullptr) return false;
  if (auto* e = qobject_cast<QLineEdit*>(w)) return !e->isReadOnly();
  return true;
}

bool usavel(QAbstractButton* b, QWidget* raiz) { return b->isEnabled() && b->isVisibleTo(raiz); }

}  // namespace

namespace Teclado {

void marcarPrincipal(QAbstractButton* botao) { botao->setProperty(kPrincipal, true); }
void marcarCancelar(QAbstractButton* botao) { botao->setProperty(kCancelar, true); }
void marcarMoldura(QWidget* parte, int ordem) { parte->setProperty(kMoldura, ordem); }
void marcarEspera(QWidget* espera) { espera->setProperty(kEspera, true); }
void marcarSetasNaLinha(QAbstractButton* botao) { botao->setProperty(kSetas, true); }
bool setasNaLinha(const QAbstractButton* botao) { return botao->property(kSetas).toBool(); }

QList<QWidget*> ordemDeLeitura(QWidget* raiz) {
  struct Item {
    QWidget* w;
    int parte;
    QRect r;
  };
  QList<Item> itens;
  for (QWidget* w : raiz->findChildren<QWidget*>()) {
    if (!paradaDeTab(w, raiz)) continue;
    // Rects are mapped into the root's coordinates, so controls with different parents can be
    // compared.
    itens.append({w, parteDe(w, raiz), QRect(w->mapTo(raiz, QPoint(0, 0)), w->size())});
  }
  std::stable_sort(itens.begin(), itens.end(), [](const Item& a, const Item& b) {
    if (a.parte != b.parte) return a.parte < b.parte;
    return a.r.top() < b.r.top();
  });
  // Lines: a control whose middle lies within the height of a line's first control is on that line.
  QList<QWidget*> ordem;
  // With a first control at top 100 and height 30, its bottom is 129. A control at top 105 and
  // height 20 has its centre at 114 and joins the line; one at top 140 starts a new line.
  for (qsizetype i = 0; i < itens.size();) {
    const Item& primeiro = itens[i];
    qsizetype fim = i + 1;
    while (fim < itens.size() && itens[fim].parte == primeiro.parte &&
           itens[fim].r.center().y() <= primeiro.r.bottom())
      ++fim;
    QList<Item> linha = itens.mid(i, fim - i);
    // Within one line the order goes by left edge, left to right.
    std::stable_sort(linha.begin(), linha.end(), [](const Item& a, const Item& b) { return a.r.left() < b.r.left(); });
    for (const Item& it : linha) ordem << it.w;
    i = fim;
  }
  return ordem;
}

bool focarInicio(QWidget* raiz) {
  const QList<QWidget*> ordem = ordemDeLeitura(raiz);
  QList<QWidget*> conteudo;
  for (QWidget* w : ordem)
    if (parteDe(w, raiz) == kConteudo) conteudo << w;
  QWidget* alvo = nullptr;
  for (QWidget* w : conteudo) {
    if (campo(w)) {
      alvo = w;
      break;
    }
  }
  // Searching from the root itself, principalDe looks only at the root's own subtree.
  if (alvo == nullptr) alvo = principalDe(raiz, raiz);
  if (alvo == nullptr && !conteudo.isEmpty()) alvo = conteudo.first();
  if (alvo == nullptr) {
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
      // A marked busy text that is visible takes the focus only when the screen has no tab stop in
      // its content and no usable main button.
      if (w->property(kEspera).toBool() && w->isVisibleTo(raiz)) {
        alvo = w;
        break;
      }
    }
  }
  if (alvo == nullptr && !ordem.isEmpty()) alvo = ordem.first();
  if (alvo == nullptr) {
    // Nothing to focus: the route itself holds the keys, so none reaches what it covers.
    raiz->setFocus(Qt::OtherFocusReason);
    return false;
  }
  alvo->setFocus(Qt::OtherFocusReason);
  return true;
}

bool noConteudo(const QWidget* w, QWidget* raiz) {
  // The root itself, and any widget outside it, is never part of its content.
  if (w == nullptr || w == raiz || !raiz->isAncestorOf(w)) return false;
  return parteDe(const_cast<QWidget*>(w), raiz) == kConteudo;
}

// Walks outward from de and searches each ancestor's whole subtree, so the marked, usable button
// of the nearest enclosing container wins. The search stops after the root.
QAbstractButton* principalDe(QWidget* de, QWidget* raiz) {
  for (QWidget* p = de; p != nullptr; p = p->parentWidget()) {
    for (QAbstractButton* b : p->findChildren<QAbstractButton*>())
      if (b->property(kPrincipal).toBool() && usavel(b, raiz)) return b;
    if (p == raiz) break;
  }
  return nullptr;
}

// A marked Cancelar is returned as soon as it is found. Otherwise there must be exactly one
// usable, tab-focusable button; a dialog with two unmarked buttons gets nullptr.
QAbstractButton* cancelarDe(QWidget* raiz) {
  QList<QAbstractButton*> botoes;
  for (QAbstractButton* b : raiz->findChildren<QAbstractButton*>()) {
    if (!usavel(b, raiz)) continue;
    if (b->property(kCancelar).toBool()) return b;
    if ((b->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) botoes << b;
  }
  return botoes.size() == 1 ? botoes.first() : nullptr;
}

}  // namespace Teclado
