#pragma once

// Helpers of the screen tests: typing into fields, pressing buttons and reading the dialog on
// top of the navigator.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "routes/navigator.h"
#include "ui_helpers.h"
#include "widget/dialogo_sobreposto.h"
#include "widget/form/campo_texto_widget.h"

namespace teste_ui {

inline void digitar(CampoTextoWidget* campo, const QString& texto) {
  campo->lineEdit()->setFocus();
  QTest::keyClicks(campo->lineEdit(), texto);
}

inline void limparEDigitar(CampoTextoWidget* campo, const QString& texto) {
  campo->controller()->clear();
  digitar(campo, texto);
}

inline void clicar(QWidget* botao) {
  QTest::mouseClick(botao, Qt::LeftButton, {}, botao->rect().center());
}

inline DialogoSobreposto* dialogoNoTopo(Navigator* nav) { return qobject_cast<DialogoSobreposto*>(nav->topo()); }

// The texts of the labels of the dialog on top; empty when the top is not a dialog.
inline QStringList textosDoDialogo(Navigator* nav) {
  QStringList textos;
  if (DialogoSobreposto* d = dialogoNoTopo(nav)) {
    for (QLabel* l : d->findChildren<QLabel*>())
      if (!l->text().isEmpty()) textos << l->text();
  }
  return textos;
}

// Waits for a dialog on top that shows `texto`.
inline bool esperarDialogo(Navigator* nav, const QString& texto, int ms = 3000) {
  return esperarAte([&] { return textosDoDialogo(nav).contains(texto); }, ms);
}

// Presses "OK" of the standard message dialog on top.
inline void fecharDialogoPadrao(Navigator* nav) {
  DialogoSobreposto* d = dialogoNoTopo(nav);
  ASSERT_NE(d, nullptr);
  auto* ok = d->findChild<QAbstractButton*>(QStringLiteral("botaoDialogo"));
  ASSERT_NE(ok, nullptr);
  clicar(ok);
  drenar();
}

template <class T>
T* naPagina(Navigator* nav) {
  QWidget* topo = nav->topo();
  if (topo == nullptr) return nullptr;
  if (T* proprio = qobject_cast<T*>(topo)) return proprio;
  return topo->findChild<T*>();
}

}  // namespace teste_ui
