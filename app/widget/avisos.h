#pragma once

#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>

// Short notices at the bottom of the window: each one shows for 4 seconds, over every route,
// and notices asked for while one shows wait their turn in the order they were asked.
class AvisoHost : public QWidget {
  Q_OBJECT
 public:
  // Queues `texto` on the navigator that holds `context` (nullptr: the app's navigator). Does
  // nothing while there is no navigator.
  static void mostrar(QWidget* context, const QString& texto);
  // The host of the navigator that holds `context`, or nullptr when it has shown nothing yet.
  static AvisoHost* de(const QWidget* context);

  // The notice on screen (empty when none) and those still waiting.
  QString atual() const { return _atual; }
  QStringList fila() const { return _fila; }

  static constexpr std::chrono::milliseconds kDuracao{4000};
  // Test seam: how long each notice shows.
  static void definirDuracao(std::chrono::milliseconds duracao);

 protected:
  bool eventFilter(QObject* alvo, QEvent* evento) override;

 private:
  explicit AvisoHost(QWidget* navegador);
  void _proximo();
  void _posicionar();

  QLabel* _rotulo;
  QTimer _timer;
  QString _atual;
  QStringList _fila;
};
