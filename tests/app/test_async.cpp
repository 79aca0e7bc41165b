// Waiting for a signal with a deadline: one end of the wait, whichever comes first, and nothing
// left behind to resume a wait that has already ended.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

#include "aguardar.h"
#include "infra/async.h"

namespace {

using namespace std::chrono_literals;

TEST(SinalOuPrazo, TheSignalOrTheDeadlineEndsTheWait) {
  QPushButton e;
  QTimer::singleShot(10ms, &e, &QPushButton::click);
  EXPECT_TRUE(aguardar(Async::sinalOuPrazo(&e, &QPushButton::clicked, 5s)));
  EXPECT_FALSE(aguardar(Async::sinalOuPrazo(&e, &QPushButton::clicked, 20ms)));
}

// The signal is emitted, and its delivery still pending, when the deadline passes in the same
// turn of the event loop: the wait ends once, and the late delivery finds nothing to resume.
// Waits of a second each, repeated while a state notifies every second, meet this sooner or later.
TEST(SinalOuPrazo, ASignalPendingAsTheDeadlinePassesDoesNotResumeTheEndedWait) {
  QPushButton e;
  for (int i = 0; i < 50; ++i) {
    int fins = 0;
    auto esperar = [&]() -> QCoro::Task<void> {
      QCoro::Task<bool> espera = Async::sinalOuPrazo(&e, &QPushButton::clicked, 30ms);
      co_await espera;
      ++fins;
    };
    // Both timers come due while the loop is held, the emission first: it is delivered after the
    // deadline's timer, in the same turn.
    QTimer::singleShot(20ms, &e, &QPushButton::click);
    QTimer::singleShot(0ms, [] { QThread::msleep(60); });
    aguardar(esperar());
    // Lets the pending delivery happen.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(fins, 1);
  }
}

}  // namespace
