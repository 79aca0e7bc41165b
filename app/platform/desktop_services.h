#pragma once

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

// What the support screen asks of the desktop: opening an address with the system's handler
// ("mailto:", "tel:", web pages), showing a folder in the file manager, and the native dialog
// that picks where to save a file. None of them throws; a handler that cannot open the target
// reports false and the caller shows nothing.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  virtual bool abrirUrl(const QUrl& url) = 0;
  // The folder in the system's file manager; true when a handler took it.
  virtual QCoro::Task<bool> abrirPasta(QString pasta) = 0;
  // The path the user chose, or none when the dialog was cancelled. `sugerido` is the file name
  // offered; `filtro` a Qt name filter ("Logs (*.log *.txt)"). Overwriting an existing file has
  // already been confirmed by the user when a path comes back.
  virtual QCoro::Task<std::optional<QString>> escolherArquivoParaSalvar(QWidget* parent, QString sugerido,
                                                                         QString filtro) = 0;

  // The services the app uses: the desktop's own unless others were installed.
  static DesktopServices& padrao();
  // Installs the services that `padrao()` hands out (tests); none goes back to the desktop's.
  static void definirPadrao(std::shared_ptr<DesktopServices> servicos);
};
