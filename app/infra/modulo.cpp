#include "infra/modulo.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QMap>
#include <mutex>

#include "infra/erro_app.h"

namespace {

std::mutex& trava() {
  static std::mutex m;
  return m;
}

QString erroDoCarregador() {
  const char* erro = dlerror();
  return erro ? QString::fromLocal8Bit(erro) : QStringLiteral("motivo desconhecido");
}

// The folder "../lib" next to the folder of the object this code is linked into (the program,
// or a test), as the run path "$ORIGIN/../lib" would name it.
QByteArray pastaDosModulos() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pastaDosModulos), &info) == 0 || info.dli_fname == nullptr) return {};
  const QFileInfo objeto(QFile::decodeName(info.dli_fname));
  return QFile::encodeName(objeto.absolutePath() + QStringLiteral("/../lib/"));
}

}  // namespace

void* Modulo::simbolo(const char* arquivo, const char* simbolo) {
  const std::lock_guard<std::mutex> guarda(trava());
  static QMap<QByteArray, void*> carregados;
  void*& handle = carregados[QByteArray(arquivo)];
  if (handle == nullptr) {
    static const QByteArray pasta = pastaDosModulos();
    const QByteArray aoLado = pasta + arquivo;
    // One there that does not load is the error to report; else the loader's own search.
    if (!pasta.isEmpty() && QFile::exists(QFile::decodeName(aoLado))) {
      handle = dlopen(aoLado.constData(), RTLD_NOW | RTLD_LOCAL);
    } else {
      handle = dlopen(arquivo, RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
      throw ErroApp(QStringLiteral("Não foi possível carregar o módulo %1: %2")
                        .arg(QString::fromUtf8(arquivo), erroDoCarregador()));
    }
  }
  dlerror();
  void* endereco = dlsym(handle, simbolo);
  if (endereco == nullptr) {
    throw ErroApp(QStringLiteral("Módulo %1 sem %2: %3")
                      .arg(QString::fromUtf8(arquivo), QString::fromUtf8(simbolo), erroDoCarregador()));
  }
  return endereco;
}
