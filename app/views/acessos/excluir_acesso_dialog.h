#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "routes/navigator.h"

class BotaoPadraoWidget;
class CampoTextoWidget;
class Form;
class QVBoxLayout;
class TextController;

// Removes an access from this computer only: its Id joins the removed-accesses list, the
// service keeps it (and the server credential stays in the credential store, since another
// access may use the same server). The user types the access's user name exactly and, when the
// service asks for it, the access's keyword, which the service checks. Nothing is removed before
// the service has said whether the keyword is needed.
class ExcluirAcessoDialog : public QWidget {
  Q_OBJECT
 public:
  ExcluirAcessoDialog(QString idAcesso, QString nomeUsuario, QWidget* parent = nullptr);

  const QString& idAcesso() const { return _idAcesso; }
  const QString& nomeUsuario() const { return _nomeUsuario; }
  bool carregando() const { return _carregando; }
  bool precisaPalavraChave() const { return _precisaPalavraChave; }
  bool processando() const { return _processando; }

  CampoTextoWidget* campoAcesso() const { return _campoAcesso; }
  // nullptr while the keyword is not asked for.
  CampoTextoWidget* campoPalavraChave() const { return _campoPalavraChave; }
  BotaoPadraoWidget* botaoConfirmar() const { return _confirmar; }
  QPushButton* botaoCancelar() const { return _cancelar; }

  static constexpr int kLarguraMaxima = 550;
  static constexpr const char* kImpossivel = "Impossível remover\no acesso no momento.";
  static constexpr const char* kErroRemover = "Erro ao remover acesso.";

 private:
  QCoro::Task<void> _verificaNecessidadePalavraChave();
  QCoro::Task<void> _excluir();
  void _redesenhar();

  QString _idAcesso;
  QString _nomeUsuario;
  Form* _formKey;
  TextController* _palavraChaveController;
  TextController* _acessoController;
  bool _carregando = true;
  bool _precisaPalavraChave = false;
  bool _processando = false;
  bool _fechado = false;

  QVBoxLayout* _campos;
  CampoTextoWidget* _campoAcesso;
  CampoTextoWidget* _campoPalavraChave = nullptr;
  BotaoPadraoWidget* _confirmar;
  QPushButton* _cancelar;
};

// "Acesso removido": its "OK" pushes "/acessos" over it.
class AcessoExcluidoDialog : public QWidget {
  Q_OBJECT
 public:
  explicit AcessoExcluidoDialog(QWidget* parent = nullptr);
  BotaoPadraoWidget* botaoOk() const { return _ok; }

 private:
  BotaoPadraoWidget* _ok;
};

// Each shows its dialog on the navigator of `context`; a tap outside does not close it.
ResultadoRota excluirAcessoDialog(QWidget* context, const QString& idAcesso, const QString& nomeUsuario);
ResultadoRota acessoExcluidoDialog(QWidget* context);
