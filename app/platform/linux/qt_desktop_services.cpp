#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "platform/desktop_services.h"

namespace {

// The save dialog, which gives the keyboard back to the control that opened it as it closes.
// Without a window manager nothing else would: the X server sends the keyboard nowhere once the
// dialog's window goes, and it ignores the app's later request to take it, which carries the time
// of the key that closed the dialog, older than that change. Asked while the dialog still shows,
// the request is newer than the dialog's own, and is granted.
class DialogoSalvar : public QFileDialog {
 public:
  DialogoSalvar(QWidget* parent, const QString& sugerido, const QString& filtro)
      : QFileDialog(parent, QString(), sugerido, filtro), _anterior(QApplication::focusWidget()) {}

  void done(int resultado) override {
    QPointer<QWidget> anterior = _anterior;
    if (anterior) anterior->activateWindow();
    QFileDialog::done(resultado);
    if (anterior) anterior->setFocus(Qt::OtherFocusReason);
  }

 private:
  QPointer<QWidget> _anterior;
};

// xdg-open behind QDesktopServices for addresses and folders; a Qt file dialog opened without
// blocking the event loop for the save path.
class QtDesktopServices : public DesktopServices {
 public:
  bool abrirUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

  QCoro::Task<bool> abrirPasta(QString pasta) override {
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(pasta));
  }

  QCoro::Task<std::optional<QString>> escolherArquivoParaSalvar(QWidget* parent, QString sugerido,
                                                                 QString filtro) override {
    QPointer<QFileDialog> dialogo = new DialogoSalvar(parent, sugerido, filtro);
    dialogo->setAttribute(Qt::WA_DeleteOnClose);
    dialogo->setAcceptMode(QFileDialog::AcceptSave);
    dialogo->setFileMode(QFileDialog::AnyFile);
    dialogo->setWindowModality(Qt::WindowModal);
    std::optional<QString> escolhido;
    QObject::connect(dialogo, &QFileDialog::fileSelected, dialogo, [&escolhido](const QString& f) { escolhido = f; });
    dialogo->open();
    co_await qCoro(dialogo.data(), &QDialog::finished);
    co_return escolhido;
  }
};

std::shared_ptr<DesktopServices>& instalado() {
  static std::shared_ptr<DesktopServices> s;
  return s;
}

}  // namespace

DesktopServices& DesktopServices::padrao() {
  if (instalado()) return *instalado();
  static QtDesktopServices desktop;
  return desktop;
}

void DesktopServices::definirPadrao(std::shared_ptr<DesktopServices> servicos) { instalado() = std::move(servicos); }
