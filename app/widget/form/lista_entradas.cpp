/*
 * Provides the accessibility of the closed drop-down field, the model of an open list's entries,
 * and the view that shows them. The first CampoDropdown built installs a factory, so assistive
 * technology sees the field as a combo box that reports its shown text and has its popup as its
 * last child. ModeloEntradas serves each row's text, colours, font and fixed height straight from
 * a string list. ListaEntradas paints those rows through DelegadoEntrada and turns clicks or
 * activation on pickable rows into escolhida.
 */
#include "widget/form/lista_entradas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSize>

#include "widget/anel_foco.h"
#include "widget/tema.h"

namespace {

constexpr QRgb kFundoSelecionado = 0xFFE7EEF7;

class CampoDropdownAcessivel : public QAccessibleWidget {
 public:
  explicit CampoDropdownAcessivel(CampoDropdown* campo) : QAccessibleWidget(campo, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString proprio = widget()->accessibleName();
      // With no accessible name set, the field is named by the text it shows.
      return proprio.isEmpty() ? campo()->textoVisivel() : proprio;
    }
    if (t == QAccessible::Value) return campo()->textoVisivel();
    return QAccessibleWidget::text(t);
  }
  // The popup counts as one extra child only while the field has one. child() and indexOfChild()
  // both place it at the index just past the widget's own children, so navigation agrees in both
  // directions.
  int childCount() const override { return QAccessibleWidget::childCount() + (campo()->popup() != nullptr ? 1 : 0); }
  QAccessibleInterface* child(int i) const override {
    const int proprios = QAccessibleWidget::childCount();
    if (i == proprios && campo()->popup() != nullptr) return QAccessible::queryAccessibleInterface(campo()->popup());
    return QAccessibleWidget::child(i);
  }
  int indexOfChild(const QAccessibleInterface* filho) const override {
    if (filho != nullptr && campo()->popup() != nullptr && filho->object() == campo()->popup())
      return QAccessibleWidget::childCount();
    return QAccessibleWidget::indexOfChild(filho);
  }

 private:
  CampoDropdown* campo() const { return static_cast<CampoDropdown*>(widget()); }
};

// Rows as list tiles: the row's background (and hover) across it, its text 16 px in from either
// side, cut with an ellipsis.
class DelegadoEntrada : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override {
    QStyleOptionViewItem o = opcao;
    initStyleOption(&o, indice);
    const QString texto = o.text;
    // The text is removed so the style draws only the background and hover; the text is drawn
    // below with the margin and an ellipsis.
    o.text.clear();
    // The keyboard's row is marked by the app's focus ring, not by the style's dotted frame.
    const bool foco = (o.state & QStyle::State_HasFocus) != 0;
    o.state &= ~QStyle::State_HasFocus;
    const QWidget* w = o.widget;
    QStyle* estilo = w != nullptr ? w->style() : QApplication::style();
    estilo->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    // The ring is inset 2 px at the sides and 1 px at top and bottom so it stays inside the row.
    if (foco) AnelDeFoco::desenharAnel(*p, o.rect.adjusted(2, 1, -2, -1));
    const QRect area = o.rect.adjusted(kMargem, 0, -kMargem, 0);
    p->save();
    p->setFont(o.font);
    p->setPen(o.palette.color(QPalette::Text));
    p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(o.font).elidedText(texto, Qt::ElideRight, area.width()));
    p->restore();
  }

 private:
  static constexpr int kMargem = 16;
};

QAccessibleInterface* fabricaAcessivel(const QString& classe, QObject* objeto) {
  // Matching is by class name, and the cast happens only for widgets. Returning nullptr lets Qt
  // fall back to its other factories and default interfaces.
  if (classe == QLatin1String("CampoDropdown") && objeto != nullptr && objeto->isWidgetType())
    return new CampoDropdownAcessivel(static_cast<CampoDropdown*>(objeto));
  return nullptr;
}

}  // namespace

CampoDropdown::CampoDropdown(QWidget* parent) : QFrame(parent) {
  // The static initialiser runs once per process, so the factory is installed a single time
  // however many fields are built.
  static const bool instalada = [] {
    QAccessible::installFactory(fabricaAcessivel);
    return true;
  }();
  (void)instalada;
}

void CampoDropdown::definir(QLabel* texto, QWidget* popup) {
  _texto = texto;
  _popup = popup;
}

QString CampoDropdown::textoVisivel() const { return _texto != nullptr ? _texto->text() : QString(); }

ModeloEntradas::ModeloEntradas(QObject* parent) : QAbstractListModel(parent) {}

void ModeloEntradas::definir(QStringList textos, int selecionado, std::optional<QString> vazio) {
  // The reset brackets the change so attached views drop their old rows and indices before the new
  // texts appear.
  beginResetModel();
  _textos = std::move(textos);
  _selecionado = selecionado;
  _vazio = std::move(vazio);
  endResetModel();
}

int ModeloEntradas::rowCount(const QModelIndex& pai) const {
  if (pai.isValid()) return 0;
  // With no texts there is one row if a vazio text was given, and none otherwise.
  return _textos.isEmpty() && _vazio ? 1 : static_cast<int>(_textos.size());
}

QVariant ModeloEntradas::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid() || indice.row() < 0 || indice.row() >= rowCount()) return {};
  const bool vazio = _textos.isEmpty();
  // _selecionado of -1, or the "none found" row, marks nothing.
  const bool selecionado = !vazio && indice.row() == _selecionado;
  switch (papel) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      // _vazio is dereferenced only with no texts, and then a valid row exists only when _vazio is
      // set.
      return vazio ? *_vazio : _textos.at(indice.row());
    case Qt::ForegroundRole:
      return vazio ? Tema::terciaria() : Tema::primaria();
    case Qt::BackgroundRole:
      return selecionado ? QVariant(QColor::fromRgba(kFundoSelecionado)) : QVariant();
    case Qt::FontRole: {
      QFont f(QString::fromLatin1(Tema::kFonte));
      f.setPixelSize(16);
      return f;
    }
    case Qt::SizeHintRole:
      // Every row has the same height, which alturaDasLinhas relies on: for example, 5 rows give
      // 220 px.
      return QSize(0, kAlturaLinha);
    case kSelecionadoRole:
      return selecionado;
    default:
      return {};
  }
}

Qt::ItemFlags ModeloEntradas::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  // The "none found" row is enabled but not selectable, so the view's escolher ignores it.
  if (_textos.isEmpty()) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

ListaEntradas::ListaEntradas(QWidget* parent) : QListView(parent), _modelo(new ModeloEntradas(this)) {
  setModel(_modelo);
  setFrameShape(QFrame::NoFrame);
  // The model marks the selected entry and the focus ring the keyboard's row: a selection of
  // the view's own would paint the row in the primary colour under its primary-coloured text.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // One height for every row: the view lays out and draws only what is on screen.
  setUniformItemSizes(true);
  setTextElideMode(Qt::ElideRight);
  setItemDelegate(new DelegadoEntrada(this));
  auto escolher = [this](const QModelIndex& i) {
    // Only selectable rows emit escolhida, so clicking or activating the "none found" row does
    // nothing.
    if (i.isValid() && (i.flags() & Qt::ItemIsSelectable)) Q_EMIT escolhida(i.row());
  };
  connect(this, &QListView::clicked, this, escolher);
  connect(this, &QListView::activated, this, escolher);
}
