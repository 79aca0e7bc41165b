#pragma once

#include <functional>

// One app per user and data folder. The first start takes a lock in the user's runtime folder
// (XDG_RUNTIME_DIR, owner-only), or, when that folder cannot be used, in a folder of the app's
// inside the user's data folder (owner-only too), and listens beside it; a later start finds the
// lock held, asks the running app to show its window and ends, so that only one app works on the
// user's stored data. The lock goes with the process however it ends. The lock is named from the
// data folder's canonical path: starts given another data folder (XDG_DATA_HOME) are apps of
// their own, the same folder however written is one.
namespace InstanciaUnica {

enum class Inicio {
  Primeira,     // this app holds the lock; `mostrar` runs whenever a later start asks
  Entregue,     // another app holds it and was asked to show itself: this start must end
  SemResposta,  // another app holds it and did not answer within the wait: this start must end
  SemPasta      // no owner-only folder or lock to be had: the app runs on its own
};

// Takes the lock, or hands over to the app that holds it (a wait of at most a few seconds for
// its answer). `mostrar` runs on the event loop's thread.
Inicio assumir(std::function<void()> mostrar);

}  // namespace InstanciaUnica
