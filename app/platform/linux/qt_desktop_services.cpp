#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "platform/desktop_services.h"

namespace {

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
    QPointer<QFileDialog> dialogo = new QFileDialog(parent, QString(), sugerido, filtro);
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
