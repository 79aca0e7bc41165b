#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "views/suporte/lista_acessos_remotos_widget.h"

class WidgetUpdateRoute;
class QPushButton;

// "/suporte" (inside the frame "Suporte"): the remote-support list, the e-mail, chat and
// telephone contacts with their copy actions, and a footer with the version, the validity of
// the connection data and the masked device validator. A tap on the validator is the hidden
// entry to the advanced access (the session log), which needs the password the service checks.
class SuporteView : public QWidget {
  Q_OBJECT
 public:
  explicit SuporteView(ListaAcessosRemotosWidget::Config lista, QWidget* parent = nullptr);
  explicit SuporteView(QWidget* parent = nullptr) : SuporteView(ListaAcessosRemotosWidget::Config(), parent) {}

  // First 4 characters, one "*" for each character between them and the last 4, last 4. A text
  // of 8 characters or fewer is all masked, so no character is shown twice.
  static QString mascararToken(const QString& v);

  const QString& versao() const { return _versao; }
  const QString& validadorMascarado() const { return _validadorMascarado; }
  QWidget* chip() const { return _chip; }
  QLabel* rodapeVersao() const { return _rodapeVersao; }
  QPushButton* botaoValidador() const { return _botaoValidador; }
  ListaAcessosRemotosWidget* listaRemota() const { return _lista; }

  // Updates what follows the app-wide state and the log switch (chip, footer).
  void refresh();

  // The screen's actions, as its controls run them.
  void _copyToClipboard(const QString& texto);
  QCoro::Task<void> _abrirModalSenha(bool forcar);
  QCoro::Task<void> _mostrarModalAcessoAvancado();
  void _desativarAcessoAvancado();
  QCoro::Task<void> _baixarLog();
  QCoro::Task<std::optional<QString>> _resolverCaminhoLog();
  QCoro::Task<void> _abrirNoExplorador(QString pasta);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<void> initAsync();
  void _abrirUrl(const QString& url);

  QString _versao;
  QString _validadorMascarado;
  QPointer<WidgetUpdateRoute> _estado;
  QWidget* _chip;
  QLabel* _rodapeVersao;
  QPushButton* _botaoValidador;
  ListaAcessosRemotosWidget* _lista;
};
