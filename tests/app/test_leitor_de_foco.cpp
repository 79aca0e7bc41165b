// The keyboard walks' focus reader against a stand-in program on the session's accessibility bus:
// objects whose names, roles and focus it answers and whose focus events it sends when the test
// says, so that an event can come in late, after the key that followed it.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <optional>

#include <gtest/gtest.h>

// Last: it brings Xlib.
#include "leitor_de_foco.h"

namespace {

// Objects 1, 2, 3 ("Telefone de contato", "Email de contato", "Duração") under one path, answered
// on a thread of their own: the reader's calls block the test's thread until they are answered.
class ObjetosFalsos : public QDBusVirtualObject {
 public:
  static QString nome(int n) {
    static const QStringList nomes{QStringLiteral("Telefone de contato"), QStringLiteral("Email de contato"),
                                   QString::fromUtf8("Duração")};
    return n >= 1 && n <= nomes.size() ? nomes.at(n - 1) : QString();
  }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& conexao) override {
    const int n = m.path().section(QLatin1Char('/'), -1).toInt();
    QDBusMessage r;
    if (m.member() == QLatin1String("Get")) {
      r = m.createReply(QVariant::fromValue(QDBusVariant(nome(n))));
    } else if (m.member() == QLatin1String("GetRoleName")) {
      r = m.createReply(QStringLiteral("text"));
    } else if (m.member() == QLatin1String("GetState")) {
      r = m.createReply(QVariant::fromValue(QList<uint>{focado == n ? 1u << 12 : 0u, 0u}));
    } else {
      return false;
    }
    return conexao.send(r);
  }
  QString introspect(const QString&) const override { return {}; }

  std::atomic<int> focado = 0;
};

class ProgramaFalso {
 public:
  static constexpr const char* kRaiz = "/org/a11y/atspi/accessible";

  ProgramaFalso() {
    _bus = LeitorDeFoco::conectarAoBus(QStringLiteral("cn-falso"));
    if (!_bus) return;
    _registrado = _bus->registerVirtualObject(QString::fromLatin1(kRaiz), &_objetos, QDBusConnection::SubPath);
    _objetos.moveToThread(&_fio);
    _fio.start();
  }
  ~ProgramaFalso() {
    if (_bus) {
      _bus->unregisterObject(QString::fromLatin1(kRaiz), QDBusConnection::UnregisterTree);
      QDBusConnection::disconnectFromBus(QStringLiteral("cn-falso"));
    }
    _fio.quit();
    _fio.wait(5000);
  }
  bool pronto() const { return _bus && _bus->isConnected() && _registrado; }

  // Object `n` has the focus now; its event is sent apart (anunciar).
  void focar(int n) { _objetos.focado = n; }
  int focado() const { return _objetos.focado; }
  // The focus event of object `n`, as the program's accessibility bridge sends it.
  void anunciar(int n) {
    QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("%1/%2").arg(QString::fromLatin1(kRaiz)).arg(n),
                                                QStringLiteral("org.a11y.atspi.Event.Object"),
                                                QStringLiteral("StateChanged"));
    s.setArguments({QStringLiteral("focused"), 1, 0, QVariant::fromValue(QDBusVariant(0))});
    _bus->send(s);
  }
  void anunciarEm(int ms, int n) {
    QTimer::singleShot(ms, &_aqui, [this, n] { anunciar(n); });
  }

 private:
  std::optional<QDBusConnection> _bus;
  QThread _fio;
  ObjetosFalsos _objetos;
  // The test's thread, for what is sent later.
  QObject _aqui;
  bool _registrado = false;
};

// A screen took its first field by itself ("Telefone de contato") just before the test's Tab, and
// that field's event comes in only after the Tab; the Tab's own move ("Email de contato") comes
// later still. The walk stops at "Email de contato" after that one Tab: the late event is not the
// Tab's move, and a second Tab would go on past the stop (to "Duração").
TEST(LeitorDeFocoDaCaminhada, UmEventoDeAntesDaTeclaQueChegaDepoisNaoPassaPeloDela) {
  LeitorDeFoco foco;
  ASSERT_TRUE(foco.pronto()) << "no accessibility bus or registry";
  ProgramaFalso programa;
  ASSERT_TRUE(programa.pronto()) << "the stand-in program is not on the accessibility bus";
  programa.focar(1);
  int teclas = 0;
  const bool achou = foco.ate(LeitorDeFoco::chamado(ObjetosFalsos::nome(2)), [&] {
    if (++teclas == 1) {
      programa.anunciar(1);
      programa.focar(2);
      programa.anunciarEm(300, 2);
    } else {
      programa.focar(3);
      programa.anunciar(3);
    }
  }, 3, 3000);
  EXPECT_TRUE(achou) << foco.descrever();
  EXPECT_EQ(teclas, 1);
  EXPECT_EQ(ObjetosFalsos::nome(programa.focado()).toStdString(), ObjetosFalsos::nome(2).toStdString());
}

}  // namespace
