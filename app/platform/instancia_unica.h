#pragma once

#include <functional>

// One app per user session and data folder. The first start takes the app's name in the session;
// a later start finds it taken, asks the running app to show its window and ends, so that only one
// app works on the user's stored data. The scope is the user's session bus, where the keyring that
// holds that data is served and which only the user's own processes reach, and the user's data
// folder (XDG_DATA_HOME): starts given another data folder are apps of their own.
namespace InstanciaUnica {

enum class Inicio {
  Primeira,  // this app holds the name; `mostrar` runs whenever a later start asks
  Entregue,  // another app holds it and was asked to show itself: this start must end
  SemSessao  // no session bus: nothing to hand over to, the app runs on its own
};

// Takes the name, or hands over to the app that holds it (a wait of at most a few seconds for
// its answer). `mostrar` runs on the event loop's thread.
Inicio assumir(std::function<void()> mostrar);

}  // namespace InstanciaUnica
