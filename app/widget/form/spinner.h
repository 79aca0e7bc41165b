#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small busy indicator: a rotating arc, animated only while shown.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QColor cor, int tamanho = 20, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {_tamanho, _tamanho}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor _cor;
  int _tamanho;
  int _angulo = 0;
  QTimer _timer;
};
