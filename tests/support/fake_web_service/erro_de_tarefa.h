#pragma once

#include <QString>

#include <exception>
#include <qcoro/qcorotask.h>

#include "infra/erro_app.h"

namespace fake {

// The error text of a task that should fail, "<sem erro>" when it ends normally.
// QCoro::waitFor never returns when the task throws, so the error is caught inside a task.
template <typename T>
QString erroDe(QCoro::Task<T> tarefa) {
  auto envolver = [](QCoro::Task<T> t) -> QCoro::Task<QString> {
    QString texto = QStringLiteral("<sem erro>");
    try {
      co_await std::move(t);
    } catch (const ErroApp& e) {
      texto = e.mensagem();
    } catch (const std::exception& e) {
      texto = QStringLiteral("<outro erro> ") + QString::fromUtf8(e.what());
    }
    co_return texto;
  };
  return QCoro::waitFor(envolver(std::move(tarefa)));
}

}  // namespace fake
