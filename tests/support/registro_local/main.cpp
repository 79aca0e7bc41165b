// Usage: cn_registrar_local [DOCUMENTO TOKEN USUARIO]
// Registers one access with the service of CLOUDNORVALE_API_URL (IniciarConexaoCloud with this
// device's validator); the connection data of a successful answer is kept in the keyring.
// Exits 0 when the service accepted the registration.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "controllers/login_controller.h"
#include "infra/async.h"
#include "infra/erro_app.h"
#include "routes/device_authenticator.h"

namespace {

QCoro::Task<void> registrar(QStringList args, int& codigo) {
  try {
    IniciarConexaoCloudModel pedido;
    pedido.documento = args.value(0, QStringLiteral("11222333000181"));
    pedido.token = args.value(1, QStringLiteral("token-local"));
    pedido.nomeUsuario = args.value(2, QStringLiteral("Usuário Local"));
    DeviceAuthenticator autenticador;
    pedido.validador = co_await autenticador.getValidation();
    LoginController login;
    const LoginUpdate resposta = co_await login.iniciarConexaoCloud(pedido);
    codigo = resposta.sucesso == true ? 0 : 1;
    std::printf("cn_registrar_local: %s\n", codigo == 0 ? "acesso registrado" : "registro recusado");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cn_registrar_local: %s\n", textoDoErro(e).toLocal8Bit().constData());
    codigo = 2;
  }
  QCoreApplication::exit(codigo);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  int codigo = 2;
  QTimer::singleShot(0, [&] { Async::iniciar(registrar(args, codigo)); });
  app.exec();
  return codigo;
}
