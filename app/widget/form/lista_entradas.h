#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QLabel;

// The closed field of the app's drop-downs. Its open list is a window of its own (a popup), so
// assistive technology would not find it under the field: the field names it as its child, and
// is named itself by the text it shows.
class CampoDropdown : public QFrame {
  Q_OBJECT
 public:
  explicit CampoDropdown(QWidget* parent = nullptr);
  // The label that shows the selected entry (or the hint), and the open list's window.
  void definir(QLabel* texto, QWidget* popup);
  QString textoVisivel() const;
  QWidget* popup() const { return _popup; }

 private:
  QPointer<QLabel> _texto;
  QPointer<QWidget> _popup;
};

// The entries of an open list, from their texts alone: no object per entry, so a list of any
// length costs only the rows on screen. `selecionado` marks one row; `vazio`, when there is no
// entry, shows one row that cannot be picked.
class ModeloEntradas : public QAbstractListModel {
  Q_OBJECT
 public:
  // True on the row of the selected entry.
  static constexpr int kSelecionadoRole = Qt::UserRole + 1;
  static constexpr int kAlturaLinha = 44;

  explicit ModeloEntradas(QObject* parent = nullptr);
  void definir(QStringList textos, int selecionado, std::optional<QString> vazio = std::nullopt);
  // The number of entries (the "none found" row is not one).
  int entradas() const { return static_cast<int>(_textos.size()); }

  int rowCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;

 private:
  QStringList _textos;
  int _selecionado = -1;
  std::optional<QString> _vazio;
};

// The view of an open list: rows of one height in the primary colour at 16 px, the selected one
// marked.
class ListaEntradas : public QListView {
  Q_OBJECT
 public:
  explicit ListaEntradas(QWidget* parent = nullptr);
  ModeloEntradas* modelo() const { return _modelo; }
  // The height that shows every row, for lists shorter than their bound.
  int alturaDasLinhas() const { return _modelo->rowCount() * ModeloEntradas::kAlturaLinha; }

 Q_SIGNALS:
  // The user picked the entry at `linha` (a click, or Return on it).
  void escolhida(int linha);

 private:
  ModeloEntradas* _modelo;
};
