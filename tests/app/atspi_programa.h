#pragma once

// A real program's screens as an assistive technology sees them: its controls found on the
// session's accessibility bus (AT-SPI) by their text, pressed with the X server's own pointer
// (XTEST) at the place the bus gives, text typed on its keyboard. Every bus call waits at
// most two seconds. The program must be started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QRect>
#include <QThread>

#include <functional>
#include <optional>

#include "resposta_do_barramento.h"

// Last: it brings Xlib.
#include "xlib_teste.h"

struct NoAtspi {
  QString servico;
  QDBusObjectPath caminho;
};
Q_DECLARE_METATYPE(NoAtspi)

inline QDBusArgument& operator<<(QDBusArgument& a, const NoAtspi& n) {
  a.beginStructure();
  a << n.servico << n.caminho;
  a.endStructure();
  return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, NoAtspi& n) {
  a.beginStructure();
  a >> n.servico >> n.caminho;
  a.endStructure();
  return a;
}

class ProgramaAtspi {
 public:
  // A node as the search sees it.
  struct Visto {
    NoAtspi no;
    QString nome;
    QStringList interfaces;
    bool focado = false;  // the FOCUSED state
  };

  ProgramaAtspi() {
    qDBusRegisterMetaType<NoAtspi>();
    qDBusRegisterMetaType<QList<NoAtspi>>();
    const QString endereco = enderecoDaAcessibilidade();
    if (!endereco.isEmpty()) _barramento.emplace(QDBusConnection::connectToBus(endereco, QStringLiteral("cn-atspi")));
    const QByteArray tela = qgetenv("DISPLAY");
    if (!tela.isEmpty()) _x = XOpenDisplay(tela.constData());
  }
  ~ProgramaAtspi() {
    if (_x != nullptr) XCloseDisplay(_x);
    if (_barramento) QDBusConnection::disconnectFromBus(QStringLiteral("cn-atspi"));
  }
  bool pronto() const { return _barramento && _barramento->isConnected() && _x != nullptr; }

  // The first control shown whose text `aceita` takes (tree order), waiting at most `ms`.
  std::optional<Visto> esperar(const std::function<bool(const Visto&)>& aceita, int ms) {
    QElapsedTimer t;
    t.start();
    do {
      if (auto v = procurar(aceita)) return v;
      QThread::msleep(200);
    } while (t.elapsed() < ms);
    return std::nullopt;
  }
  std::optional<Visto> esperarNome(const QString& nome, int ms) {
    return esperar([&](const Visto& v) { return v.nome == nome; }, ms);
  }
  // Every control shown that `aceita` takes, in tree order.
  QList<Visto> todos(const std::function<bool(const Visto&)>& aceita) {
    QList<Visto> r;
    for (const NoAtspi& app : filhos(NoAtspi{QStringLiteral("org.a11y.atspi.Registry"),
                                             QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))}))
      percorrer(app, aceita, r, false, 0);
    return r;
  }
  std::optional<Visto> procurar(const std::function<bool(const Visto&)>& aceita) {
    QList<Visto> r;
    for (const NoAtspi& app : filhos(NoAtspi{QStringLiteral("org.a11y.atspi.Registry"),
                                             QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))})) {
      percorrer(app, aceita, r, true, 0);
      if (!r.isEmpty()) return r.first();
    }
    return std::nullopt;
  }

  // The control's role as assistive technology names it ("push button", "text" ...).
  QString papel(const NoAtspi& no) {
    return perguntar(no, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"), QString(),
                     [](const QVariant& v) { return propria(v.toString()); });
  }

  // A key of the X server's keyboard pressed and released, with `modificador` held when given.
  void teclar(KeySym simbolo, KeySym modificador = 0) { teste_x::teclar(_x, simbolo, modificador); }
  // `texto` (printable ASCII) typed into whatever has the focus.
  bool escrever(const QString& texto) {
    return teste_x::escreverCom(_x, texto, [this](KeySym simbolo, KeySym modificador) { teclar(simbolo, modificador); });
  }

  // A press of the pointer's first button at the middle of the control, as a user's click.
  bool clicar(const NoAtspi& no) {
    const std::optional<QRect> r = area(no);
    if (!r || r->isEmpty()) return false;
    const QPoint c = r->center();
    teste_x::moverPonteiro(_x, c.x(), c.y());
    teste_x::apertarBotao(_x, 1);
    return true;
  }
  // A field clicked into and `texto` (printable ASCII) typed on the X server's keyboard, as a
  // user types it.
  bool digitar(const NoAtspi& no, const QString& texto) { return clicar(no) && escrever(texto); }

 private:
  // One call on the accessibility bus, its reply's first argument read by `ler` into values of the
  // test's own; `seNada` when there is no reply.
  template <typename T, typename Ler, typename... Args>
  T perguntar(const NoAtspi& no, const QString& interface, const QString& metodo, T seNada, const Ler& ler,
              const Args&... args) {
    return doBarramento([&]() -> T {
      QDBusMessage m = QDBusMessage::createMethodCall(no.servico, no.caminho.path(), interface, metodo);
      m.setArguments({QVariant::fromValue(args)...});
      const QDBusMessage r = _barramento->call(m, QDBus::Block, 2000);
      if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return seNada;
      return ler(r.arguments().constFirst());
    });
  }
  QList<NoAtspi> filhos(const NoAtspi& no) {
    if (!pronto()) return {};
    return perguntar(no, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"), QList<NoAtspi>(),
                     [](const QVariant& v) {
                       QList<NoAtspi> r;
                       for (const NoAtspi& f : qdbus_cast<QList<NoAtspi>>(v)) r.append({propria(f.servico), propria(f.caminho)});
                       return r;
                     });
  }
  QString nome(const NoAtspi& no) {
    return perguntar(
        no, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), QString(),
        [](const QVariant& v) { return propria(qvariant_cast<QDBusVariant>(v).variant().toString()); },
        QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name"));
  }
  QStringList interfaces(const NoAtspi& no) {
    return perguntar(no, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetInterfaces"), QStringList(),
                     [](const QVariant& v) { return propria(v.toStringList()); });
  }
  // The first word of the control's state set.
  uint estados(const NoAtspi& no) {
    return perguntar(no, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"), 0u,
                     [](const QVariant& v) {
                       QList<uint> lista;
                       v.value<QDBusArgument>() >> lista;
                       return lista.isEmpty() ? 0u : lista.constFirst();
                     });
  }
  static constexpr uint kFocused = 12;
  static constexpr uint kShowing = 25;
  std::optional<QRect> area(const NoAtspi& no) {
    return perguntar(
        no, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), std::optional<QRect>(),
        [](const QVariant& v) -> std::optional<QRect> {
          int x = 0, y = 0, w = 0, h = 0;
          const QDBusArgument a = v.value<QDBusArgument>();
          a.beginStructure();
          a >> x >> y >> w >> h;
          a.endStructure();
          return QRect(x, y, w, h);
        },
        0u);
  }
  void percorrer(const NoAtspi& no, const std::function<bool(const Visto&)>& aceita, QList<Visto>& r, bool primeiro,
                 int profundidade) {
    if (profundidade > 60 || (primeiro && !r.isEmpty())) return;
    // The application's root has no SHOWING state of its own; below it, hidden parts are skipped.
    const uint estado = estados(no);
    if (profundidade > 0 && (estado & (1u << kShowing)) == 0) return;
    Visto v{no, nome(no), {}, (estado & (1u << kFocused)) != 0};
    v.interfaces = interfaces(no);
    if (profundidade > 0 && aceita(v)) {
      r.append(v);
      if (primeiro) return;
    }
    for (const NoAtspi& f : filhos(no)) percorrer(f, aceita, r, primeiro, profundidade + 1);
  }

  std::optional<QDBusConnection> _barramento;
  Display* _x = nullptr;
};
