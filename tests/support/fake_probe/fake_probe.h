#pragma once

// An echo probe with scripted results, callable from any thread. It records every address asked
// for and fails the test on one outside loopback (nothing is sent anywhere). With `esperarTodos`
// set to N, each echo waits (bounded) until N echoes are under way at once.
#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/echo_probe.h"

namespace fake {

class FakeProbe : public EchoProbe {
 public:
  using Resultado = EchoProbe::Resultado;
  using Tipo = EchoProbe::Resultado::Tipo;

  static Resultado respondido(int ms) { return {Tipo::Respondido, ms, {}}; }
  static Resultado perdido() { return {Tipo::Perdido, 0, QStringLiteral("sem resposta")}; }
  static Resultado naoIniciado() { return {Tipo::FalhaAoIniciar, 0, QStringLiteral("sem ping")}; }

  // Results handed out in order; when they run out, `padrao` is given.
  void roteiro(std::deque<Resultado> resultados) {
    std::lock_guard t(_m);
    _roteiro = std::move(resultados);
  }
  void porEndereco(const QString& endereco, Resultado r) {
    std::lock_guard t(_m);
    _porEndereco.insert(endereco, r);
  }
  void esperarTodos(int n) {
    std::lock_guard t(_m);
    _esperados = n;
    _chegadas = 0;
  }
  // An echo that only ends on stop (a hung `ping`).
  void travar(bool sim) {
    std::lock_guard t(_m);
    _travar = sim;
  }

  Resultado padrao = respondido(1);

  QStringList enderecos() const {
    std::lock_guard t(_m);
    return _enderecos;
  }
  int maximoSimultaneos() const {
    std::lock_guard t(_m);
    return _maximo;
  }

  Resultado echo(const QString& endereco, std::chrono::milliseconds, std::stop_token parar) override {
    EXPECT_TRUE(QHostAddress(endereco).isLoopback()) << "echo fora de loopback: " << endereco.toStdString();
    std::unique_lock t(_m);
    _enderecos.append(endereco);
    ++_emCurso;
    ++_chegadas;
    _maximo = std::max(_maximo, _emCurso);
    _cv.notify_all();
    if (_esperados > 0) _cv.wait_for(t, std::chrono::seconds(5), [&] { return _chegadas >= _esperados; });
    if (_travar) {
      std::condition_variable_any cv;
      cv.wait_for(t, parar, std::chrono::seconds(10), [] { return false; });
    }
    Resultado r = padrao;
    if (_porEndereco.contains(endereco)) {
      r = _porEndereco.value(endereco);
    } else if (!_roteiro.empty()) {
      r = _roteiro.front();
      _roteiro.pop_front();
    }
    --_emCurso;
    return r;
  }

 private:
  mutable std::mutex _m;
  std::condition_variable _cv;
  std::deque<Resultado> _roteiro;
  QMap<QString, Resultado> _porEndereco;
  QStringList _enderecos;
  int _esperados = 0;
  int _emCurso = 0;
  int _chegadas = 0;
  int _maximo = 0;
  bool _travar = false;
};

}  // namespace fake
