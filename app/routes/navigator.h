#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

class WidgetUpdateRoute;

// What a named route is opened with.
struct RouteSettings {
  QString name;
  QVariantMap arguments;
};

// The outcome of one pushed route, to be awaited (`co_await`) or ignored. It resumes with the
// value given to pop, or with a null QVariant when the route was removed another way or could
// not be built. Resumption is queued on the event loop, never inside the navigator's own call.
class ResultadoRota {
 public:
  struct Estado {
    bool pronto = false;
    QVariant valor;
    std::coroutine_handle<> espera;
  };

  explicit ResultadoRota(std::shared_ptr<Estado> estado) : _estado(std::move(estado)) {}

  bool pronto() const { return _estado->pronto; }
  QVariant valor() const { return _estado->valor; }

  bool await_ready() const noexcept { return _estado->pronto; }
  void await_suspend(std::coroutine_handle<> h) { _estado->espera = h; }
  QVariant await_resume() const { return _estado->valor; }

 private:
  std::shared_ptr<Estado> _estado;
};

// The app's one navigator: a stack of routes inside the window. A route is a page (the whole
// area; only the top page and what lies above it are shown) or a dialog (an overlay that dims
// what lies below it). Pages change without animation. Pages below the top stay alive.
class Navigator : public QWidget {
  Q_OBJECT
 public:
  using Fabrica = std::function<QWidget*(const RouteSettings&)>;

  // `estado` is the app-wide state that the screens of this navigator read.
  explicit Navigator(WidgetUpdateRoute* estado, QWidget* parent = nullptr);
  ~Navigator() override;

  // Builder of named pages; the route table by default.
  void definirFabrica(Fabrica fabrica) { _fabrica = std::move(fabrica); }
  WidgetUpdateRoute* estado() const { return _estado; }

  // The navigator that holds `context`, else the app's navigator (NavigationRoute::navigatorKey),
  // else nullptr.
  static Navigator* of(const QWidget* context);

  // Pushes a named page; nothing changes when the page cannot be built.
  ResultadoRota pushNamed(const QString& nome, const QVariantMap& argumentos = {});
  // Pushes a page built by the caller; `nome` may be empty (such a page activates no sidebar item).
  ResultadoRota push(QWidget* pagina, const QString& nome = {});
  // Replaces the top route with a named page; the old route completes with `resultado`.
  ResultadoRota pushReplacementNamed(const QString& nome, const QVariantMap& argumentos = {},
                                     const QVariant& resultado = {});
  // Pushes a named page and removes every other route.
  ResultadoRota pushNamedAndRemoveAll(const QString& nome, const QVariantMap& argumentos = {});
  // Shows `conteudo` in a dialog over the current routes. A tap on the dimmed area closes it
  // only when `barrierDismissible`.
  ResultadoRota pushDialog(QWidget* conteudo, bool barrierDismissible);

  // Removes the top route, which completes with `resultado`. The last route is never popped.
  bool pop(const QVariant& resultado = {});
  // Removes the route that is or holds `widget`, wherever it is in the stack.
  bool remove(const QWidget* widget, const QVariant& resultado = {});

  // For a route whose fields come after it opened (a list the service sends): the focus goes to
  // its first field now, unless the user has moved it or pressed a key or button since the route
  // holding `contexto` opened on top. A route that opened with none of its own controls to focus
  // gets its first field anyway while the focus is still where it opened.
  void reverFoco(const QWidget* contexto);

  int count() const { return static_cast<int>(_pilha.size()); }
  QStringList nomes() const;
  // The widget of the top route (a page, or a dialog's overlay), or nullptr when empty.
  QWidget* topo() const;
  // The route widget (page or dialog overlay) that holds `widget`, or nullptr.
  QWidget* rotaDe(const QWidget* widget) const;

  // Name of the dynamic property that carries a page's route name.
  static constexpr const char* kPropriedadeRota = "cn_rota";

 Q_SIGNALS:
  // Once per operation that changed the stack.
  void pilhaMudou();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Tab goes through the top route only, in reading order.
  bool focusNextPrevChild(bool next) override;
  // Return and Escape that no control used: Return presses the focused button, or from a field
  // the route's primary button; Escape presses a dialog's Cancelar.
  void keyPressEvent(QKeyEvent* event) override;
  // Notes the user's keys and button presses on this navigator's controls.
  bool eventFilter(QObject* alvo, QEvent* evento) override;

 private:
  struct Entrada {
    QString nome;
    QPointer<QWidget> widget;
    bool dialogo = false;
    std::shared_ptr<ResultadoRota::Estado> resultado;
    // The control that had the focus when a route was put over this one: it gets it back.
    QPointer<QWidget> foco;
  };

  QWidget* _construir(const RouteSettings& settings);
  ResultadoRota _empilhar(QWidget* widget, const QString& nome, bool dialogo, bool arrumar = true);
  void _retirar(std::size_t indice, const QVariant& resultado);
  void _arrumar();
  void _esconder(QWidget* rota);
  static ResultadoRota _vazio();
  static void _concluir(const std::shared_ptr<ResultadoRota::Estado>& estado, const QVariant& valor);

  WidgetUpdateRoute* _estado;
  Fabrica _fabrica;
  void _focarTopo();

  std::vector<Entrada> _pilha;
  QPointer<QWidget> _topoFocado;
  QPointer<QWidget> _focoInicial;
  // Whether the top route opened on a control of its own content (not on the frame or itself).
  bool _inicioNoConteudo = false;
  // A key or button pressed since the top route opened.
  bool _usuarioAgiu = false;
};
