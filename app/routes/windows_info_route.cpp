/*
 * Builds the report lines of a diagnostics run from inventory dumps. coletar asks the inventory
 * for each class's instances, limpar cuts each dump into parts, and cabecalho picks the heading
 * that comes before those parts. pegainformacaowindows runs the same collection on a background
 * pool.
 */
#include "routes/windows_info_route.h"


#include "infra/entrega.h"
#include "infra/erro_app.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kNome = QStringLiteral("Name: ");

QString falha(const QString& classe, const QString& erro) {
  return QStringLiteral("Falha ao carrregar informações da chave ") + classe + QStringLiteral(" - Erro: ") + erro;
}

}  // namespace

WindowsInfoRoute::WindowsInfoRoute(std::shared_ptr<SystemInventory> inventario) : _inventario(std::move(inventario)) {}

QStringList WindowsInfoRoute::limpar(const QString& texto) {
  QString t = texto;
  t.remove(QLatin1Char(' '));
  t.remove(QLatin1Char('\n'));
  // Example: Name : HP\r\nPort: 9100 becomes Name: HP; Port: 9100 and splits into those two parts;
  // blanks inside values are lost as well.
  t.replace(QLatin1Char(':'), QStringLiteral(": "));
  t.replace(QLatin1Char('\r'), QStringLiteral("; "));
  return t.split(QStringLiteral("; "), Qt::SkipEmptyParts);
}

QString WindowsInfoRoute::valor(const QString& parte) {
  const qsizetype i = parte.lastIndexOf(QStringLiteral(": "));
  return i < 0 ? parte : parte.mid(i + 2);
}

std::optional<QString> WindowsInfoRoute::cabecalho(const QString& classe, const QStringList& partes) {
  for (const QString& parte : partes) {
    // Only the first part that holds Name: counts, and any part containing that text matches, such
    // as DeviceName: x.
    if (!parte.contains(kNome)) continue;
    // A drive like C: is cleaned to Name: C: (with a trailing blank), where valor would give an
    // empty text; removing the prefix and trimming keeps C:.
    if (classe == QStringLiteral("Win32_LogicalDisk")) return QString(parte).remove(kNome).trimmed();
    return valor(parte);
  }
  return std::nullopt;
}

InfosModel WindowsInfoRoute::coletar(InfosModel infos) const {
  infos.linhas.clear();
  if (!infos.chaves) return infos;
  for (const QString& classe : *infos.chaves) {
    try {
      // The class's display name, when one is given, opens its lines before the heading.
      if (infos.nomes && infos.nomes->contains(classe)) infos.linhas.append(infos.nomes->value(classe));
      const QStringList blocos = _inventario->instancias(classe);
      if (classe == QStringLiteral("Win32_Printer")) {
        for (const QString& b : blocos) {
          const QStringList partes = limpar(b);
          const std::optional<QString> nome = cabecalho(classe, partes);
          if (!nome) throw ErroApp(QStringLiteral("Impressora sem a propriedade Name"));
          infos.linhas.append(*nome);
          infos.linhas.append(partes);
          infos.linhas.append(kCrLf);
        }
      } else {
        // For other classes, all instances are joined into one dump, so only the first instance's
        // name heads them.
        const QStringList partes = limpar(blocos.join(kCrLf));
        const std::optional<QString> titulo = cabecalho(classe, partes);
        if (!titulo) throw ErroApp(QStringLiteral("Nenhuma instância com a propriedade Name"));
        infos.linhas.append(*titulo);
        infos.linhas.append(partes);
        infos.linhas.append(kCrLf);
      }
    } catch (const std::exception& e) {
      // Lines already appended for this class before the failure stay, and the failure line
      // follows them.
      infos.linhas.append(falha(classe, textoDoErro(e)));
    }
  }
  return infos;
}

QCoro::Task<InfosModel> WindowsInfoRoute::pegainformacaowindows(InfosModel infos) {
  // The inventory may block (CUPS, files): it runs on the pool with its own reference.
  const WindowsInfoRoute copia = *this;
  // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
  QCoro::Task<InfosModel> coleta =
      Entrega::emSegundoPlano(nullptr, [copia, infos = std::move(infos)]() { return copia.coletar(infos); });
  co_return co_await coleta;
}
