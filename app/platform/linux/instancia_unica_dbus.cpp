#include "platform/instancia_unica.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStandardPaths>

#include "infra/console.h"

namespace {

constexpr const char* kPrefixo = "com.cloudnorvale.App";
constexpr const char* kCaminho = "/com/cloudnorvale/App";
constexpr const char* kInterface = "com.cloudnorvale.App";
// A running app answers at once; one that does not within this long is not waited for.
constexpr int kEsperaMs = 5000;

class Servico : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.cloudnorvale.App")
 public:
  explicit Servico(std::function<void()> mostrar) : _mostrar(std::move(mostrar)) {}

 public Q_SLOTS:
  Q_SCRIPTABLE void Mostrar() {
    if (_mostrar) _mostrar();
  }

 private:
  std::function<void()> _mostrar;
};

// The name of the app that works on this user's data: the session's keyring and the data folder.
// Processes of one session given other data folders (test runs, say) are apps of their own.
QString nome() {
  const QByteArray pasta = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toUtf8();
  return QString::fromLatin1(kPrefixo) + QStringLiteral(".d") +
         QString::fromLatin1(QCryptographicHash::hash(pasta, QCryptographicHash::Sha256).toHex().left(16));
}

}  // namespace

InstanciaUnica::Inicio InstanciaUnica::assumir(std::function<void()> mostrar) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return Inicio::SemSessao;
  // The object first: whoever finds the name finds it answering.
  static Servico* servico = nullptr;
  if (servico == nullptr) {
    servico = new Servico(std::move(mostrar));
    bus.registerObject(QString::fromLatin1(kCaminho), servico, QDBusConnection::ExportScriptableSlots);
  }
  const auto r = bus.interface()->registerService(nome(), QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
  if (r.isValid() && r.value() == QDBusConnectionInterface::ServiceRegistered) return Inicio::Primeira;

  const QDBusMessage pedido = QDBusMessage::createMethodCall(nome(), QString::fromLatin1(kCaminho),
                                                             QString::fromLatin1(kInterface), QStringLiteral("Mostrar"));
  const QDBusMessage resposta = bus.call(pedido, QDBus::Block, kEsperaMs);
  if (resposta.type() == QDBusMessage::ReplyMessage) {
    Console::erro(QStringLiteral("Cloud Norvale já está aberto: a janela aberta foi mostrada."));
  } else {
    Console::erro(QStringLiteral("Cloud Norvale já está aberto e não respondeu: ") + resposta.errorMessage());
  }
  return Inicio::Entregue;
}

#include "instancia_unica_dbus.moc"
