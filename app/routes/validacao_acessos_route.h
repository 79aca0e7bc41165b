#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/acesso.h"
#include "platform/device_identity.h"
#include "platform/secure_store.h"
#include "updates/conexao_cloud_update.h"

#include "routes/widget_update_route.h"

// The re-validation of every stored access with the service, run by the start-up screen and by
// the accesses update dialog. It knows nothing of widgets: it reports through the sinks of
// `Interface`, and the screen that runs it decides what to do with its outcome. Everything runs
// on the interface thread; the accesses are validated one after the other.
class ValidacaoAcessosRoute {
 public:
  enum class Modo {
    Inicio,       // the start-up screen: statuses, version checks in parallel, fresh validator
    Atualizacao,  // the update dialog: no statuses, checks in turn, the stored validator
  };

  // What the procedure shows. Unset sinks do nothing (a dialog answers none).
  struct Interface {
    std::function<void(const QString& texto, const QColor& cor)> status;
    // The validation error dialog with `mensagem`, awaited until closed: true for "try again",
    // false for "reset", none when it closed without an answer (the screen went away).
    std::function<QCoro::Task<std::optional<bool>>(QString mensagem)> erroValidar;
    // The notice that the keyring could not serve the procedure, with `mensagem`, awaited until
    // closed. Nothing is offered to reset: the stored data is whole, only out of reach.
    std::function<QCoro::Task<void>(QString mensagem)> erroChaveiro;
    // The window's working size and options (start-up only).
    std::function<QCoro::Task<void>()> onInitApp;
  };

  // What it calls out to; an unset one takes the app's own.
  struct Servicos {
    std::function<QCoro::Task<void>()> verificaVersaoCloud;
    std::function<QCoro::Task<bool>()> verificaVersaoAtivaCloud;
    // Whether the stored data is within its offline grace period (throws without network time).
    std::function<QCoro::Task<bool>()> verify;
  };

  // Where the start-up procedure ends: a named route, or a fresh start-up screen.
  struct Resultado {
    QString rota;
    bool novoSplash = false;
  };

  static constexpr const char* kRotaPin = "/senha/entrar";
  static constexpr const char* kRotaAcessos = "/acessos";

  static constexpr const char* kVerificandoAtualizacoes = "Verificando atualizações";
  static constexpr const char* kProblemaAtualizacao = "Problema ao baixar atualização";
  static constexpr const char* kPegandoValidador = "Pegando validador";
  static constexpr const char* kValidandoAcessos = "Validando acessos ";
  static constexpr const char* kErroValidarAcesso = "Erro ao validar acesso";
  static constexpr const char* kTempoValidadeExcedido = "Tempo de validade de acessos excedido";
  static constexpr const char* kTempoExecucaoExcedido = "Tempo execução excedido";
  static constexpr const char* kTituloChaveiro = "Chaveiro indisponível";
  static constexpr const char* kChaveiroBloqueado =
      "O chaveiro da sessão, onde o Cloud NORVALE guarda os seus acessos, está bloqueado. Desbloqueie o "
      "chaveiro (em \"Senhas e chaves\" ou ao entrar na sessão) e tente novamente. Nenhum acesso foi excluído.";
  static constexpr const char* kChaveiroSemResposta =
      "O chaveiro da sessão, onde o Cloud NORVALE guarda os seus acessos, não respondeu. Verifique se ele está "
      "aberto e desbloqueado e tente novamente. Nenhum acesso foi excluído.";
  static constexpr const char* kChaveiroRecusou =
      "O chaveiro da sessão, onde o Cloud NORVALE guarda os seus acessos, não atendeu ao pedido. Verifique se "
      "ele está desbloqueado e se há espaço livre no disco, e tente novamente. Nenhum acesso foi excluído.";
  static constexpr const char* kMensagemLista =
      "Foi identificado um erro ao validar os acessos instalados no seu aplicativo cloud. Acesso(s):";

  ValidacaoAcessosRoute(Modo modo, WidgetUpdateRoute* estado, Interface interface, Servicos servicos = {},
                        SecureStore& store = SecureStore::padrao(),
                        DeviceIdentity& identidade = DeviceIdentity::padrao());

  // The start-up procedure: passes until no retry is wanted, then the first route.
  QCoro::Task<Resultado> initProcess();
  // The update dialog's procedure: the same passes, ending without a route.
  QCoro::Task<void> updateProcess();
  // Working size of the window, then "/senha/entrar" when a PIN is stored, else "/acessos".
  QCoro::Task<QString> initializeApp();
  // Adds every failed access to the removed list, one after the other.
  QCoro::Task<void> removerAcessos();

  const QList<Acesso>& acessosComFalha() const { return _falhas; }
  // Whether the last run ended because the keyring could not serve it: nothing was validated.
  bool falhaDoChaveiro() const { return _falhaDoChaveiro; }

  // The notice's text for what the keyring did.
  static QString mensagemChaveiro(ErroChaveiro::Motivo motivo);

  // The error dialog's text for the failed accesses: the list message, then "\n• " + name each.
  static QString mensagemFalhas(const QList<Acesso>& falhas);

 private:
  QCoro::Task<Resultado> _executar();
  QCoro::Task<std::optional<QString>> _verificacoes();
  QCoro::Task<void> _validarAcessos(const ConexaoCloudUpdate& dados, const QString& validador, bool& repetir,
                                    bool& sucesso);
  QCoro::Task<std::optional<bool>> _erro(const QString& mensagem);
  void _status(const char* texto, const QColor& cor);
  void _status(const QString& texto, const QColor& cor);

  Modo _modo;
  // The screens' state goes with the window; the procedure may outlive it by a moment.
  QPointer<WidgetUpdateRoute> _estado;
  Interface _interface;
  Servicos _servicos;
  SecureStore& _store;
  DeviceIdentity& _identidade;
  QList<Acesso> _falhas;
  bool _falhaDoChaveiro = false;
};
