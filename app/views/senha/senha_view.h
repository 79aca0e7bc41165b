#pragma once

#include <QStackedLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

// "/senha": the PIN page of the sidebar. A spinner until the stored PIN has been read, then the
// body for a set PIN (change or disable it) or for none (enable one).
class SenhaView : public QWidget {
  Q_OBJECT
 public:
  explicit SenhaView(QWidget* parent = nullptr);

  bool carregando() const { return _carregando; }
  bool senhaDefinida() const { return _senhaDefinida; }
  // The body on show: the spinner, SenhaIndexHabilitadaWidgett or SenhaIndexDesabilitadaWidget.
  QWidget* corpoAtual() const { return _pilha->currentWidget(); }

 private:
  QCoro::Task<void> _verificaSenha();
  void _mostrar();

  bool _carregando = true;
  bool _senhaDefinida = false;
  QStackedLayout* _pilha;
  QWidget* _espera;
  QWidget* _habilitada;
  QWidget* _desabilitada;
};

// The body while a PIN is set.
class SenhaIndexHabilitadaWidgett : public QWidget {
  Q_OBJECT
 public:
  explicit SenhaIndexHabilitadaWidgett(QWidget* parent = nullptr);
};

// The body while no PIN is set.
class SenhaIndexDesabilitadaWidget : public QWidget {
  Q_OBJECT
 public:
  explicit SenhaIndexDesabilitadaWidget(QWidget* parent = nullptr);
};
