#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

// One piece of a contact card's text: plain or bold, optionally a tap target, or a small
// picture (when `imagem` names an asset the text is not shown).
struct PedacoTexto {
  QString texto;
  bool negrito = false;
  std::function<void()> aoTocar;
  QString imagem;
};

// One card of the support screen: the 36 px icon tinted with the primary colour left of the
// title and text, an optional view under the text, and a button shown only when it has both a
// caption and an action.
class ItemSuporteWidget : public QWidget {
  Q_OBJECT
 public:
  ItemSuporteWidget(QString titulo, QList<PedacoTexto> textos, QString icone, std::optional<QString> textoBotao,
                    std::function<void()> acao, QWidget* extra, QWidget* parent = nullptr);

  const QString& titulo() const { return _titulo; }
  QWidget* botao() const { return _botao; }

 private:
  QString _titulo;
  QWidget* _botao = nullptr;
};
