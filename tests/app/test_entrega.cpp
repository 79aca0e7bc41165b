// Work handed to another thread through Qt: what the task or call returns, throws and holds is
// where the caller expects it, and (in the ThreadSanitizer build, where any report fails the run)
// plain data written on one side is read on the other with the hand-over seen.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "aguardar.h"
#include "infra/entrega.h"

namespace {

// Notes the thread it dies on.
struct Marca {
  explicit Marca(QThread** onde) : _onde(onde) {}
  ~Marca() { *_onde = QThread::currentThread(); }
  QThread** _onde;
};

TEST(Entrega, EmSegundoPlanoDaOResultadoOuOErroNaThreadQueAguarda) {
  QThreadPool pool;
  for (QThreadPool* p : {static_cast<QThreadPool*>(nullptr), &pool}) {
    SCOPED_TRACE(p == nullptr ? "global pool" : "own pool");
    // Plain memory, written on the pool's thread and read here after the await.
    std::vector<int> escrito(1000, 0);
    QThread* rodouEm = nullptr;
    QThread* morreuEm = nullptr;
    QCoro::Task<int> soma = Entrega::emSegundoPlano(p, [&escrito, &rodouEm, marca = std::make_shared<Marca>(&morreuEm)] {
      rodouEm = QThread::currentThread();
      int s = 0;
      for (size_t i = 0; i < escrito.size(); ++i) s += escrito[i] = static_cast<int>(i);
      return s;
    });
    EXPECT_EQ(aguardar(std::move(soma)), 499500);
    EXPECT_EQ(escrito[999], 999);
    ASSERT_NE(rodouEm, nullptr);
    EXPECT_NE(rodouEm, QThread::currentThread());
    // The function and its captures go with the task, on the pool's thread.
    EXPECT_EQ(morreuEm, rodouEm);

    QCoro::Task<void> falha = Entrega::emSegundoPlano(p, [] { throw std::runtime_error("no pool"); });
    EXPECT_THROW(aguardar(std::move(falha)), std::runtime_error);
  }
}

TEST(Entrega, PostarChamaNaThreadDoContextoComOQueAChamadaLeva) {
  QThread fio;
  QObject contexto;
  contexto.moveToThread(&fio);
  fio.start();
  std::vector<int> levado(1000, 7);
  std::vector<int> visto;
  QThread* rodouEm = nullptr;
  bool voltou = false;
  ASSERT_TRUE(Entrega::postar(&contexto, [&, levado] {
    rodouEm = QThread::currentThread();
    visto = levado;
    // The answer comes back the same way.
    Entrega::postar(qApp, [&voltou] { voltou = true; });
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return voltou; }, 10000));
  EXPECT_EQ(rodouEm, &fio);
  EXPECT_EQ(visto, levado);
  fio.quit();
  ASSERT_TRUE(fio.wait(10000));
  EXPECT_FALSE(Entrega::postar(nullptr, [] {}));
}

// Qt starts a child process sharing the parent's memory until it execs; the ThreadSanitizer
// build must still see the starting thread's later work and its end, and the process must still
// be able to start threads.
TEST(Entrega, UmProcessoIniciadoNumaThreadNaoTiraOFimDaThreadDeVista) {
  auto dado = std::make_unique<std::vector<int>>(100, 0);
  int saida = -1;
  std::thread fio([&] {
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
    if (p.waitForFinished(30000)) saida = p.exitCode();
    (*dado)[0] = 1;
  });
  fio.join();
  EXPECT_EQ(saida, 3);
  (*dado)[0] = 2;
  dado.reset();
  std::thread depois([] {});
  depois.join();
}

}  // namespace
