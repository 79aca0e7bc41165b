#include "routes/validacao_acessos_route.h"

#include <algorithm>

#include "controllers/login_controller.h"
#include "controllers/versao_app_controller.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "infra/settings.h"
#include "routes/access_route.h"
#include "routes/app_version_route.h"
#include "routes/black_list_route.h"
#include "routes/cryptography_route.h"
#include "routes/device_authenticator.h"
#include "routes/local_store_route.h"
#include "routes/password_route.h"
#include "routes/sntp_client.h"
#include "routes/validity_route.h"
#include "routes/widget_update_route.h"
#include "widget/tema.h"

namespace {

QString texto(const char* t) { return QString::fromUtf8(t); }

// An access counts as removed the way the app-wide state leaves it out.
bool removido(const Acesso& a, const QStringList& removidos) { return a.id && removidos.contains(*a.id); }

}  // namespace

ValidacaoAcessosRoute::ValidacaoAcessosRoute(Modo modo, WidgetUpdateRoute* estado, Interface interface,
                                             Servicos servicos, SecureStore& store, DeviceIdentity& identidade)
    : _modo(modo),
      _estado(estado),
      _interface(std::move(interface)),
      _servicos(std::move(servicos)),
      _store(store),
      _identidade(identidade) {
  if (!_servicos.verificaVersaoCloud) {
    _servicos.verificaVersaoCloud = [&store]() -> QCoro::Task<void> {
      VersaoAppController controller(AppVersionRoute::procedimento(), store);
      co_await controller.verificaVersaoCloud();
    };
  }
  if (!_servicos.verificaVersaoAtivaCloud) {
    _servicos.verificaVersaoAtivaCloud = [&store]() -> QCoro::Task<bool> {
      VersaoAppController controller(AppVersionRoute::procedimento(), store);
      co_return co_await controller.verificaVersaoAtivaCloud();
    };
  }
  if (!_servicos.verify) {
    _servicos.verify = [&store, &identidade]() -> QCoro::Task<bool> {
      ValidityRoute rota(std::make_shared<SntpClient>(), [&store, &identidade]() -> QCoro::Task<ConexaoCloudUpdate> {
        CryptographyRoute cripto(store, identidade);
        co_return co_await cripto.getConexaoCloud();
      });
      co_return co_await rota.verify();
    };
  }
}

QString ValidacaoAcessosRoute::mensagemFalhas(const QList<Acesso>& falhas) {
  QString m = texto(kMensagemLista);
  for (const Acesso& a : falhas) m += QStringLiteral("\n• ") + AccessRoute::montaNomeAcesso(a);
  return m;
}

QString ValidacaoAcessosRoute::mensagemChaveiro(ErroChaveiro::Motivo motivo) {
  switch (motivo) {
    case ErroChaveiro::Motivo::Bloqueado:
      return texto(kChaveiroBloqueado);
    case ErroChaveiro::Motivo::SemResposta:
      return texto(kChaveiroSemResposta);
    case ErroChaveiro::Motivo::Recusado:
      break;
  }
  return texto(kChaveiroRecusou);
}

void ValidacaoAcessosRoute::_status(const QString& t, const QColor& cor) {
  if (_modo == Modo::Inicio && _interface.status) _interface.status(t, cor);
}

void ValidacaoAcessosRoute::_status(const char* t, const QColor& cor) { _status(texto(t), cor); }

QCoro::Task<std::optional<bool>> ValidacaoAcessosRoute::_erro(const QString& mensagem) {
  if (!_interface.erroValidar) co_return std::nullopt;
  const auto erroValidar = _interface.erroValidar;
  co_return co_await erroValidar(mensagem);
}

QCoro::Task<QString> ValidacaoAcessosRoute::initializeApp() {
  if (_interface.onInitApp) {
    const auto onInitApp = _interface.onInitApp;
    co_await onInitApp();
  }
  PasswordRoute senha(_store);
  const std::optional<QString> pin = co_await senha.get();
  co_return texto(pin && !pin->isEmpty() ? kRotaPin : kRotaAcessos);
}

QCoro::Task<void> ValidacaoAcessosRoute::removerAcessos() {
  BlackListRoute lista(_store);
  // A copy: each addition reloads the state, and nothing here may change under the loop.
  const QList<Acesso> falhas = _falhas;
  for (const Acesso& a : falhas) {
    const QString id = a.id.value_or(QString());
    co_await lista.addBlackList(id, _estado);
  }
}

QCoro::Task<ValidacaoAcessosRoute::Resultado> ValidacaoAcessosRoute::initProcess() {
  co_return co_await _executar();
}

QCoro::Task<void> ValidacaoAcessosRoute::updateProcess() { co_await _executar(); }

// The version checks and the read of the stored data; none of them fails the pass.
QCoro::Task<std::optional<QString>> ValidacaoAcessosRoute::_verificacoes() {
  // A keyring that cannot serve them fails the pass once all three have ended: it is no problem
  // of the download, and no stored data was read.
  std::optional<ErroChaveiro> chaveiro;
  const auto versao = [this, &chaveiro]() -> QCoro::Task<void> {
    try {
      co_await _servicos.verificaVersaoCloud();
    } catch (const ErroChaveiro& e) {
      chaveiro = e;
    } catch (const std::exception& e) {
      RegistroLog::instancia().erro(texto(kProblemaAtualizacao), textoDoErro(e), stackDoErro(e));
      _status(kProblemaAtualizacao, Tema::erro());
    }
  };
  const auto versaoAtiva = [this, &chaveiro]() -> QCoro::Task<void> {
    try {
      co_await _servicos.verificaVersaoAtivaCloud();
    } catch (const ErroChaveiro& e) {
      chaveiro = e;
    } catch (const std::exception&) {
      // Counts as false; the answer is not used further.
    }
  };
  const auto ler = [this, &chaveiro]() -> QCoro::Task<std::optional<QString>> {
    try {
      LocalStoreRoute local(_store);
      co_return co_await local.jsonEncrypt();
    } catch (const ErroChaveiro& e) {
      chaveiro = e;
      co_return std::nullopt;
    } catch (const std::exception& e) {
      RegistroLog::instancia().erro(QStringLiteral("Falha ao ler os dados de conexão"), textoDoErro(e),
                                    stackDoErro(e));
      co_return std::nullopt;
    }
  };

  std::optional<QString> cifrado;
  if (_modo == Modo::Inicio) {
    // Tasks start at once: the three overlap, and are then awaited in turn.
    QCoro::Task<void> a = versao();
    QCoro::Task<void> b = versaoAtiva();
    QCoro::Task<std::optional<QString>> c = ler();
    co_await a;
    co_await b;
    cifrado = co_await c;
    if (_estado) _estado->notifyListeners();
  } else {
    co_await versao();
    co_await versaoAtiva();
    if (_estado) _estado->notifyListeners();
    cifrado = co_await ler();
  }
  if (chaveiro) throw *chaveiro;
  co_return cifrado;
}

QCoro::Task<ValidacaoAcessosRoute::Resultado> ValidacaoAcessosRoute::_executar() {
  bool repetir = true;
  bool sucesso = false;
  _falhaDoChaveiro = false;
  while (repetir) {
    // Each pass judges the accesses afresh: what failed in an earlier one (a pass cut short
    // included) is not carried into this one's dialog or removals.
    _falhas.clear();
    // A handler may not await: the outcome of a failure is carried out after it.
    std::optional<QString> falhaGeral;
    std::optional<QString> falhaValidacao;
    std::optional<ErroChaveiro::Motivo> falhaChaveiro;
    try {
      _status(kVerificandoAtualizacoes, Tema::primaria());
      const std::optional<QString> cifrado = co_await _verificacoes();
      if (!cifrado || cifrado->isEmpty()) {
        if (_modo == Modo::Atualizacao) co_return Resultado{};
        const QString rota = co_await initializeApp();
        co_return Resultado{rota};
      }

      QString validador;
      DeviceAuthenticator autenticador(_store, _identidade);
      if (_modo == Modo::Inicio) {
        _status(kPegandoValidador, Tema::primaria());
        LocalStoreRoute local(_store);
        co_await local.resetValidationToken();
      }
      validador = co_await autenticador.getValidation();

      try {
        CryptographyRoute cripto(_store, _identidade);
        const ConexaoCloudUpdate dados = co_await cripto.getConexaoCloud();
        co_await _validarAcessos(dados, validador, repetir, sucesso);
      } catch (const ErroChaveiro&) {
        throw;
      } catch (const std::exception& e) {
        // The update dialog has no dialog of its own here: the pass fails as a whole.
        if (_modo == Modo::Atualizacao) throw;
        RegistroLog::instancia().erro(texto(kTempoValidadeExcedido), textoDoErro(e), stackDoErro(e));
        falhaValidacao = textoDoErro(e);
      }
      if (falhaValidacao) {
        const QString mensagem = texto(kTempoValidadeExcedido);
        repetir = (co_await _erro(mensagem)).value_or(false);
        _status(kErroValidarAcesso, Tema::erro());
      }
    } catch (const ErroChaveiro& e) {
      RegistroLog::instancia().erro(texto(kTituloChaveiro), textoDoErro(e), stackDoErro(e));
      falhaChaveiro = e.motivo();
    } catch (const std::exception& e) {
      RegistroLog::instancia().erro(texto(kErroValidarAcesso), textoDoErro(e), stackDoErro(e));
      falhaGeral = textoDoErro(e);
    }
    if (falhaChaveiro) {
      // Nothing could be read or kept: no access is judged, reset or stored. The start-up screen
      // runs afresh once the notice is closed; the update ends without claiming an update.
      _falhaDoChaveiro = true;
      _falhas.clear();
      _status(kTituloChaveiro, Tema::erro());
      if (_interface.erroChaveiro) {
        const auto erroChaveiro = _interface.erroChaveiro;
        co_await erroChaveiro(mensagemChaveiro(*falhaChaveiro));
      }
      if (_modo == Modo::Atualizacao) co_return Resultado{};
      co_return Resultado{QString(), true};
    }
    if (falhaGeral) {
      if (_modo == Modo::Atualizacao) {
        const QString mensagem = texto(kTempoExecucaoExcedido);
        co_await _erro(mensagem);
        co_return Resultado{};
      }
      const QString mensagem = texto(kErroValidarAcesso);
      co_await _erro(mensagem);
      co_return Resultado{QString(), true};
    }
  }
  if (_modo == Modo::Atualizacao) co_return Resultado{};
  const QString rota = co_await initializeApp();
  co_return Resultado{rota};
}

QCoro::Task<void> ValidacaoAcessosRoute::_validarAcessos(const ConexaoCloudUpdate& dados, const QString& validador,
                                                         bool& repetir, bool& sucesso) {
  BlackListRoute lista(_store);
  const QStringList removidos = co_await lista.blackList();
  LocalStoreRoute local(_store);
  if (!dados.acessos) throw ErroApp(QStringLiteral("Acessos ausentes nos dados de conexão"));
  QList<Acesso> pendentes;
  for (const Acesso& a : *dados.acessos) {
    if (!removido(a, removidos)) pendentes.append(a);
  }

  if (pendentes.isEmpty()) {
    // Nothing is left to validate: the store no longer holds connection data, and the next
    // pass finds nothing stored.
    co_await local.setJsonEncrypt(std::nullopt);
    if (_modo == Modo::Inicio) co_await initializeApp();
    co_return;
  }

  std::optional<LoginUpdate> ultimaConfirmacao;
  // Every access the service confirmed in this pass: the fresh copy must still hold them all.
  QList<std::optional<QString>> confirmados;
  const qsizetype n = pendentes.size();
  for (qsizetype i = 0; i < n; ++i) {
    const Acesso& acesso = pendentes[i];
    _status(texto(kValidandoAcessos) + QString::number(i + 1) + QLatin1Char('/') + QString::number(n),
            Tema::primaria());
    if (_estado) co_await _estado->getAcess();

    VerificarConexaoCloudModel pedido;
    pedido.token = acesso.chaves.token.value_or(QString());
    pedido.validador = validador;
    pedido.numeroVersao = Settings::version();
    if (_estado) {
      for (const Acesso& a : _estado->acessos()) pedido.acessosAnteriores << a.id.value_or(QString());
    }

    std::optional<LoginUpdate> resposta;
    try {
      LoginController login(_store);
      resposta = co_await login.verificarConexaoCloud(pedido);
    } catch (const ErroChaveiro&) {
      throw;
    } catch (const std::exception& e) {
      RegistroLog::instancia().erro(QStringLiteral("Serviço sem resposta ao validar acesso"), textoDoErro(e),
                                    QString());
    }

    if (resposta) {
      if (resposta->sucesso == true) {
        ultimaConfirmacao = resposta;
        confirmados.append(acesso.id);
        sucesso = true;
      } else {
        _falhas.append(acesso);
      }
    } else if (co_await _servicos.verify()) {
      // Within its grace period the access stays.
      sucesso = true;
    } else {
      _falhas.append(acesso);
    }
  }

  repetir = !sucesso;

  if (!_falhas.isEmpty()) {
    const QString mensagem = mensagemFalhas(_falhas);
    const std::optional<bool> resposta = co_await _erro(mensagem);
    repetir = resposta.value_or(false);
    if (resposta == true) {
      _falhas.clear();
    } else if (resposta == false) {
      co_await removerAcessos();
    }
    // A dialog that went away unanswered removes nothing: only the user's reset does.
    _status(kErroValidarAcesso, Tema::erro());
  }

  if (!repetir && ultimaConfirmacao && ultimaConfirmacao->objeto) {
    const QString fresco = *ultimaConfirmacao->objeto;
    // Working data is replaced only by data this device can open and that still lists every access
    // confirmed in this pass: an empty or stripped copy would drop accesses the service has just
    // accepted. Accesses it did not confirm may be left out.
    std::optional<QString> motivo;
    try {
      const ConexaoCloudUpdate novos = co_await CryptographyRoute::abrirForaDaInterface(fresco, validador);
      if (!novos.acessos) {
        motivo = QStringLiteral("sem \"Acessos\"");
      } else {
        QStringList faltam;
        for (const std::optional<QString>& id : confirmados) {
          const auto listado = [&id](const Acesso& a) { return a.id == id; };
          if (std::none_of(novos.acessos->begin(), novos.acessos->end(), listado)) faltam << id.value_or(QString());
        }
        if (!faltam.isEmpty())
          motivo = QStringLiteral("sem o acesso confirmado (Id %1)").arg(faltam.join(QStringLiteral(", ")));
      }
    } catch (const std::exception& e) {
      motivo = textoDoErro(e);
    }
    if (motivo) {
      RegistroLog::instancia().erro(QStringLiteral("Dados de conexão novos recusados; os anteriores ficam"), *motivo,
                                    QString());
    } else {
      co_await local.setJsonEncrypt(fresco);
      if (_estado) co_await _estado->getAcess();
    }
  }
}
