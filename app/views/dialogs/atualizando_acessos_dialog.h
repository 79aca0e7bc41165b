#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>

#include <qcoro/qcorotask.h>

#include "routes/validacao_acessos_route.h"

// The accesses update opened by the sidebar's "ATUALIZAR ACESSOS": a dialog that cannot be
// dismissed, running the validation procedure in its update mode as soon as it exists, then
// "Acessos atualizados". Opened from "/acessos" with no access left, the new-access wizard
// opens over it.
class AtualizandoAcessosDialog : public QWidget {
  Q_OBJECT
 public:
  // `origem` is the route name of the screen it was opened from.
  explicit AtualizandoAcessosDialog(QString origem, QWidget* parent = nullptr);

  // Test seam: the services of the update procedure (unset: the app's own).
  static void definirServicos(ValidacaoAcessosRoute::Servicos servicos);

  QCoro::Task<void> updateProcess();
  bool terminado() const { return _terminado; }

 private:
  QString _origem;
  bool _terminado = false;
};

// "Acessos atualizados" with a "Confirmar" that closes it.
class AcessoAtualizadosDialog : public QWidget {
  Q_OBJECT
 public:
  explicit AcessoAtualizadosDialog(int largura, QWidget* parent = nullptr);
};

// Shows the update dialog over `context` (any widget of the current screen).
void atualizandoAcessosDialog(QWidget* context);
// Shows "Acessos atualizados" over `context`.
void acessosAtualizadosDialog(QWidget* context);
