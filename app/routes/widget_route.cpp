/*
 * Maps route names to functions that build each screen, most of them wrapped in a LayoutWidget
 * with a title. generateRoute scans a fixed table in order and calls the first function whose name
 * equals the requested one, falling back to the accesses screen; nomes exposes the same table's
 * names in the same order. The argument readers pull typed values out of the route's argument map,
 * giving defaults for absent or null values and throwing ErroApp for values of the wrong type.
 */
#include "routes/widget_route.h"

#include <QWidget>

#include "infra/erro_app.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/novo_acesso_view.h"
#include "views/diagnostico/diagnostico_finalizado_view.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/diagnostico/disclaimer_diagnostico_view.h"
#include "views/senha/atualizar_senha_view.h"
#include "views/senha/desabilitar_senha_view.h"
#include "views/senha/habilitar_senha_view.h"
#include "views/senha/senha_entrar_view.h"
#include "views/senha/senha_view.h"
#include "views/suporte/suporte_view.h"
#include "views/splashscreen/fechando_splash_view.h"
#include "widget/layout/layout_widget.h"

namespace {

QWidget* acessos(const QVariantMap&) { return AcessosView::pagina(); }
QWidget* novoAcesso(const QVariantMap&) { return NovoAcessoView::pagina(); }
QWidget* suporte(const QVariantMap&) { return new LayoutWidget(new SuporteView, QStringLiteral("Suporte")); }
QWidget* disclaimerDiagnostico(const QVariantMap&) {
  return new LayoutWidget(new DisclaimerDiagnosticoView, QStringLiteral("Diagnóstico"));
}

QWidget* diagnostico(const QVariantMap& argumentos) {
  const QVariant v = WidgetRoute::argumentoAcesso(argumentos);
  std::optional<Acesso> acesso;
  // Only a QVariant that holds an Acesso selects one; a missing, null or differently typed
  // argument opens the diagnosis with no access.
  if (v.metaType() == QMetaType::fromType<Acesso>()) acesso = v.value<Acesso>();
  return new LayoutWidget(new DiagnosticoView(std::move(acesso)), QStringLiteral("Diagnóstico"));
}

QWidget* diagnosticoFinalizado(const QVariantMap& argumentos) {
  // The arguments are read before any view is built, so a wrongly typed one throws ErroApp and no
  // screen is created.
  const auto a = WidgetRoute::argumentosFinalizado(argumentos);
  return new LayoutWidget(new DiagnosticoFinalizadoView(a.title, a.text, a.error), QStringLiteral("Diagnóstico"));
}

QWidget* senha(const QVariantMap&) { return new LayoutWidget(new SenhaView, QStringLiteral("PIN")); }
QWidget* senhaEntrar(const QVariantMap&) { return new SenhaEntrarView; }
QWidget* habilitarSenha(const QVariantMap&) { return new LayoutWidget(new HabilitarSenhaView, QStringLiteral("PIN")); }
QWidget* atualizarSenha(const QVariantMap&) { return new LayoutWidget(new AtualizarSenhaView, QStringLiteral("PIN")); }
QWidget* desabilitarSenha(const QVariantMap&) { return new LayoutWidget(new DesabilitarSenhaView, QStringLiteral("PIN")); }
QWidget* fechando(const QVariantMap&) { return new FechandoSplashView; }

// One table entry: the exact route name and the function that builds its screen from the route's
// arguments.
struct Rota {
  const char* nome;
  QWidget* (*fabrica)(const QVariantMap&);
};

// Matched in this order; the first equal name builds the screen.
constexpr Rota kTabela[] = {
    {"/acessos", acessos},
    {"/novo-acesso", novoAcesso},
    {"/suporte", suporte},
    {"/diagnostico/disclaimer", disclaimerDiagnostico},
    {"/diagnostico", diagnostico},
    {"/diagnostico/finalizado", diagnosticoFinalizado},
    {"/senha", senha},
    {"/senha/entrar", senhaEntrar},
    {"/senha/habilitar", habilitarSenha},
    {"/senha/atualizar", atualizarSenha},
    {"/senha/desabilitar", desabilitarSenha},
    {"/splashscreen/fechando", fechando},
};

// Reads one key of the map as T. Example: an absent "error" gives false, while an "error" holding
// the string "true" has type QString rather than Bool, so it throws instead of being converted.
template <class T>
T argumento(const QVariantMap& argumentos, const char* chave, QMetaType::Type tipo, T padrao) {
  const QVariant v = argumentos.value(QString::fromLatin1(chave));
  if (!v.isValid() || v.isNull()) return padrao;
  if (v.typeId() != tipo) {
    throw ErroApp(QStringLiteral("argumento \"%1\" de tipo %2 na rota /diagnostico/finalizado")
                      .arg(QString::fromLatin1(chave), QString::fromLatin1(v.typeName())));
  }
  return v.value<T>();
}

}  // namespace

QWidget* WidgetRoute::generateRoute(const RouteSettings& settings) {
  for (const auto& rota : kTabela) {
    // The comparison is exact, so "/Acessos" or a trailing slash falls through to the accesses
    // screen; because names are compared by equality, "/diagnostico" does not capture
    // "/diagnostico/finalizado" despite coming first.
    if (settings.name == QLatin1String(rota.nome)) return rota.fabrica(settings.arguments);
  }
  return acessos(settings.arguments);
}

const QStringList& WidgetRoute::nomes() {
  // Built once on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const QStringList lista = [] {
    QStringList l;
    for (const auto& rota : kTabela) l << QString::fromLatin1(rota.nome);
    return l;
  }();
  return lista;
}

WidgetRoute::ArgumentosFinalizado WidgetRoute::argumentosFinalizado(const QVariantMap& argumentos) {
  ArgumentosFinalizado a;
  a.title = argumento<QString>(argumentos, "title", QMetaType::QString, QString());
  a.text = argumento<QString>(argumentos, "text", QMetaType::QString, QString());
  a.error = argumento<bool>(argumentos, "error", QMetaType::Bool, false);
  return a;
}

QVariant WidgetRoute::argumentoAcesso(const QVariantMap& argumentos) {
  // A missing key yields a default-constructed QVariant; diagnostico checks its type before using
  // it.
  return argumentos.value(QStringLiteral("acesso"));
}
