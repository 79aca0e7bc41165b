#pragma once

// The focused object of a real program as a screen reader follows it: from the focus events the
// program sends on the session's accessibility bus (the program must run with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Every bus call waits at most two seconds. A test that
// includes it lists it among its sources, with AUTOMOC on, for its slot.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "resposta_do_barramento.h"

// Last: it brings Xlib.
#include "servidor_x.h"

// Takes the bus's focus events, on the interface thread, for the reader of the moment. It lives as
// long as the process: QtDBus's thread reads the receiver of a connection's signals as it ends the
// connection, ordered before the reader's end only by the library's own locks.
class ReceptorDeFoco : public QObject {
  Q_OBJECT
 public:
  static ReceptorDeFoco& instancia() {
    static auto* const receptor = new ReceptorDeFoco;
    return *receptor;
  }
  std::function<void(const QDBusMessage&)> destino;

 public Q_SLOTS:
  void estadoMudou(const QDBusMessage& m) {
    if (destino) destino(m);
  }
};

class LeitorDeFoco : public QObject {
  Q_OBJECT
 public:
  // A connection named `nome` to the session's accessibility bus (started when it is not yet);
  // none when the session has none.
  static std::optional<QDBusConnection> conectarAoBus(const QString& nome) {
    const QString endereco = enderecoDaAcessibilidade();
    if (endereco.isEmpty()) return std::nullopt;
    return QDBusConnection::connectToBus(endereco, nome);
  }

  LeitorDeFoco() {
    _bus = conectarAoBus(QStringLiteral("cn-foco"));
    if (!_bus) return;
    ReceptorDeFoco::instancia().destino = [this](const QDBusMessage& m) { estadoMudou(m); };
    _bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                  &ReceptorDeFoco::instancia(), SLOT(estadoMudou(QDBusMessage)));
    // The program sends focus events only while someone listens for them.
    _registrado = doBarramento([this] {
      QDBusMessage reg = QDBusMessage::createMethodCall(
          QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
          QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
      reg.setArguments({QStringLiteral("object:state-changed:focused"), QStringList{}, QString()});
      return _bus->call(reg, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    });
  }
  ~LeitorDeFoco() override {
    if (!_bus) return;
    QDBusConnection::disconnectFromBus(QStringLiteral("cn-foco"));
    // Events of the ended connection still queued are this reader's, not the next one's.
    QCoreApplication::removePostedEvents(&ReceptorDeFoco::instancia());
    ReceptorDeFoco::instancia().destino = nullptr;
  }
  bool pronto() const { return _bus && _bus->isConnected() && _registrado; }

  struct Objeto {
    QString nome;
    QString papel;
  };
  using Aceita = std::function<bool(const Objeto&)>;
  // Named `nome` and, when `papel` is given, of that role ("combo box", "list item" ...).
  static Aceita chamado(const QString& nome, const QString& papel = {}) {
    return [=](const Objeto& o) { return o.nome == nome && (papel.isEmpty() || o.papel == papel); };
  }

  // The focused object now, as read from the bus (its name and role), none before any event.
  std::optional<Objeto> focado() {
    if (_servico.isEmpty()) return std::nullopt;
    return doBarramento([this] {
      Objeto o;
      QDBusMessage n = QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
      n.setArguments({QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
      const QDBusMessage rn = _bus->call(n, QDBus::Block, 2000);
      if (rn.type() == QDBusMessage::ReplyMessage && !rn.arguments().isEmpty())
        o.nome = propria(qvariant_cast<QDBusVariant>(rn.arguments().constFirst()).variant().toString());
      const QDBusMessage rp = _bus->call(QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Accessible"),
                                                                       QStringLiteral("GetRoleName")),
                                         QDBus::Block, 2000);
      if (rp.type() == QDBusMessage::ReplyMessage && !rp.arguments().isEmpty())
        o.papel = propria(rp.arguments().constFirst().toString());
      return o;
    });
  }
  // Waits at most `ms` for the focused object to be one `aceita` takes.
  std::optional<Objeto> esperarFoco(const Aceita& aceita, int ms) {
    std::optional<Objeto> o;
    teste_x::esperar([&] {
      o = focado();
      return o && aceita(*o);
    }, ms);
    return o && aceita(*o) ? o : std::nullopt;
  }
  // Waits at most `ms` for the focus on a control named `nome`; the name focused last otherwise.
  QString esperarFoco(const QString& nome, int ms) {
    const auto o = esperarFoco(chamado(nome), ms);
    if (o) return o->nome;
    const auto agora = focado();
    return agora ? agora->nome : QStringLiteral("(nada)");
  }
  std::string descrever() {
    const auto o = focado();
    return o ? (o->papel + QStringLiteral(" \"") + o->nome + QStringLiteral("\"")).toStdString() : "nothing";
  }

  // Sends `tecla` (a key that moves the focus: Tab, Shift+Tab) until the focused object is one
  // `aceita` takes, at most `vezes` keys. Each key's move is awaited (its focus event, at most
  // `ms`) before the next is sent, so a slow program never gets keys ahead of what it shows.
  // An event that the program sent before the key, say for the first field a screen took as it
  // loaded, may come in only after the key was sent: it is not the key's move, which is the event
  // of an object that holds the focus now.
  bool ate(const Aceita& aceita, const std::function<void()>& tecla, int vezes = 60, int ms = 10000) {
    for (int i = 0; i < vezes; ++i) {
      if (esperarFoco(aceita, i == 0 ? 300 : 0)) return true;
      const int antes = _eventos;
      tecla();
      teste_x::esperar([&] { return _eventos != antes && ultimoTemOFoco(); }, ms);
    }
    return esperarFoco(aceita, 300).has_value();
  }

  // Whether the object of the last focus event still has the focus (its state set says so).
  bool ultimoTemOFoco() {
    if (_servico.isEmpty()) return false;
    return doBarramento([this] {
      const QDBusMessage r = _bus->call(
          QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState")),
          QDBus::Block, 2000);
      if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return false;
      // Two 32-bit words of state bits; "focused" is state 12.
      const QList<uint> palavras = qdbus_cast<QList<uint>>(r.arguments().constFirst());
      constexpr uint kFocado = 12;
      return !palavras.isEmpty() && (palavras.constFirst() & (1u << kFocado)) != 0;
    });
  }

  // The names of the focused object's actions (AT-SPI Action), and a call of the one named.
  QStringList acoes() {
    return doBarramento([this] {
      QStringList r;
      const QDBusMessage n = _bus->call(
          QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions")),
          QDBus::Block, 2000);
      if (n.type() != QDBusMessage::ReplyMessage || n.arguments().isEmpty()) return r;
      const QDBusArgument a = n.arguments().constFirst().value<QDBusArgument>();
      a.beginArray();
      while (!a.atEnd()) {
        QString nome, descricao, tecla;
        a.beginStructure();
        a >> nome >> descricao >> tecla;
        a.endStructure();
        r << propria(nome);
      }
      a.endArray();
      return r;
    });
  }
  bool fazer(int indice) {
    return doBarramento([&] {
      QDBusMessage m = QDBusMessage::createMethodCall(_servico, _caminho, QStringLiteral("org.a11y.atspi.Action"),
                                                      QStringLiteral("DoAction"));
      m.setArguments({indice});
      return _bus->call(m, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
    });
  }

 private:
  void estadoMudou(const QDBusMessage& m) {
    doBarramento([&] {
      if (m.arguments().size() < 2 || m.arguments().at(0).toString() != QLatin1String("focused")) return;
      if (m.arguments().at(1).toInt() != 1) return;
      _servico = propria(m.service());
      _caminho = propria(m.path());
      ++_eventos;
    });
  }

  std::optional<QDBusConnection> _bus;
  bool _registrado = false;
  QString _servico;
  QString _caminho;
  int _eventos = 0;
};
