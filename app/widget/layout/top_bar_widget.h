#pragma once

#include <QLabel>
#include <QPoint>
#include <QToolButton>
#include <QWidget>

// Drags the window when a drag begins anywhere on its content that does not take the press
// itself (labels and empty space do; buttons do not).
class CustomDragToMoveAreaWidget : public QWidget {
  Q_OBJECT
 public:
  explicit CustomDragToMoveAreaWidget(QWidget* conteudo, QWidget* parent = nullptr);
  QWidget* conteudo() const { return _conteudo; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* _conteudo;
  bool _pressionado = false;
  bool _arrastando = false;
  bool _moverAqui = false;
  QPoint _inicioGlobal;
  QPoint _inicioJanela;
};

// The window's own minimise and close controls (32 px pictures), aligned right.
class CustomWindowCaption : public QWidget {
  Q_OBJECT
 public:
  explicit CustomWindowCaption(QWidget* parent = nullptr);
  // Draws its icons on a worker ahead of the first caption (see Icones::desenharAntes).
  static void desenharIconesAntes(qreal escala);
  QToolButton* botaoMinimizar() const { return _minimizar; }
  QToolButton* botaoFechar() const { return _fecharBotao; }

 private:
  // Opens the closing screen with every other route removed; the closing screen ends the app.
  void _fechar();

  QToolButton* _minimizar;
  QToolButton* _fecharBotao;
};

// The white bar over a screen: a tab with the title on the left, the caption on the right;
// the whole bar drags the window.
class TopBarWidget : public QWidget {
  Q_OBJECT
 public:
  explicit TopBarWidget(const QString& titulo, QWidget* parent = nullptr);
  QLabel* aba() const { return _aba; }
  CustomWindowCaption* caption() const { return _caption; }
  CustomDragToMoveAreaWidget* areaArrasto() const { return _area; }

 private:
  QLabel* _aba;
  CustomWindowCaption* _caption;
  CustomDragToMoveAreaWidget* _area;
};
