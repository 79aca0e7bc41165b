#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include "platform/desktop_services.h"

namespace {

// The file list's type and date columns in Portuguese, whatever the process's language: a folder is
// a "Pasta", a file an "Arquivo" of its extension; dates as the app shows them everywhere.
class TiposEDatasEmPortugues : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& indice, int papel) const override {
    auto* sistema = qobject_cast<QFileSystemModel*>(sourceModel());
    if (papel != Qt::DisplayRole || sistema == nullptr || (indice.column() != kTipo && indice.column() != kData))
      return QIdentityProxyModel::data(indice, papel);
    const QFileInfo info = sistema->fileInfo(mapToSource(indice));
    if (indice.column() == kData)
      return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(info.lastModified(), QStringLiteral("dd/MM/yyyy HH:mm"));
    if (info.isDir()) return QStringLiteral("Pasta");
    const QString extensao = info.suffix().toUpper();
    return extensao.isEmpty() ? QStringLiteral("Arquivo") : QStringLiteral("Arquivo ") + extensao;
  }

 private:
  // QFileSystemModel's columns.
  static constexpr int kTipo = 2;
  static constexpr int kData = 3;
};

// Where a file is saved unless the user goes elsewhere: the user's documents folder, else the
// downloads folder, else the home folder; never the program's working folder.
QString pastaDoUsuario() {
  for (const auto local : {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
    const QString pasta = QStandardPaths::writableLocation(local);
    if (!pasta.isEmpty() && QDir(pasta).exists()) return pasta;
  }
  return QDir::homePath();
}

// The save dialog, which gives the keyboard back to the control that opened it as it closes.
// Without a window manager nothing else would: the X server sends the keyboard nowhere once the
// dialog's window goes, and it ignores the app's later request to take it, which carries the time
// of the key that closed the dialog, older than that change. Asked while the dialog still shows,
// the request is newer than the dialog's own, and is granted.
class DialogoSalvar : public QFileDialog {
 public:
  DialogoSalvar(QWidget* parent, const QString& sugerido, const QString& filtro)
      : QFileDialog(parent, QString(), QFileInfo(sugerido).isRelative() ? QDir(pastaDoUsuario()).filePath(sugerido) : sugerido,
                    filtro),
        _anterior(QApplication::focusWidget()) {
    setProxyModel(new TiposEDatasEmPortugues(this));
  }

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
    dialogo->setAcceptMode(QFileDialog::AcceptSave);
    dialogo->setFileMode(QFileDialog::AnyFile);
    dialogo->setWindowModality(Qt::WindowModal);
    std::optional<QString> escolhido;
    QObject::connect(dialogo, &QFileDialog::fileSelected, dialogo, [&escolhido](const QString& f) { escolhido = f; });
    dialogo->open();
    // Deleted only once its end is heard: the end reaches this wait through the dialog's own event
    // queue, and a dialog deleted on closing took it along, so the save never went on.
    co_await qCoro(dialogo.data(), &QDialog::finished);
    if (dialogo) dialogo->deleteLater();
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
