#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <concepts>
#include <functional>
#include <optional>

#include "widget/form/form.h"
#include "widget/form/lista_entradas.h"

class QEvent;

// Shared by the app's drop-downs. Whether `evento` on a closed control asks to open its list (a
// left-button release, Space, Return, Enter, F4 or Alt+Down/Up), and the placing of an open list
// `altura` high under `campo` at its width (above it when the screen has no room below).
bool pedeAberturaDaLista(const QEvent* evento);
void posicionarLista(QWidget* lista, const QWidget* campo, int altura);
// The step through the choices that `evento` on a closed control asks for: -1 for Up, +1 for Down
// (without Alt), 0 for anything else.
int passoDaEscolha(const QEvent* evento);
// The height of `popup` that shows `conteudo` pixels of its content whole (its margins and
// border added), at most `maximo`.
int alturaDoPopup(const QWidget* popup, int conteudo, int maximo);
// The open list's keyboard habits on `popup` over `lista`: opened, the list takes the focus
// with its current row (the selected entry, else the first) marked; closed, by a pick or by
// Escape, the focus goes back to `campo`, and the list lets its entries go, so that assistive
// technology finds nothing of a closed list.
void ligarListaAoCampo(QWidget* popup, ListaEntradas* lista, QWidget* campo);
void focarLista(ListaEntradas* lista, int selecionado);

// The app's drop-down, over item indices: closed it shows the selected item's text or the
// hint; pressed it opens the list (at most 350 px high) under it, one row per item's text, the
// selected one marked. `DropdownPesquisa<T>` below builds one over a list of T.
class DropdownPesquisaWidget : public CampoFormulario {
  Q_OBJECT
 public:
  struct Config {
    std::optional<QString> titulo;  // none: no label
    QString hint;
    int selecionado = -1;           // index into the items, -1 for none
    QStringList textos;             // itemAsString of each item
    std::function<void(int indice)> onChanged;
    std::function<std::optional<QString>(int indice)> validator;
    bool enabled = true;
    // A picture (asset path) with a tooltip in place of the arrow, as the list's open button.
    std::optional<QString> iconeAbrir;
    QString dicaAbrir;
  };

  explicit DropdownPesquisaWidget(Config config, QWidget* parent = nullptr);

  int selecionado() const { return _selecionado; }
  bool validar() override;
  void redefinir() override;
  std::optional<QString> erro() const override { return _erro; }

  // Opens the list; the current keyboard focus is taken away first.
  void abrir();
  // Picks the entry as the user does (calls onChanged).
  void escolher(int indice);

  QLabel* rotulo() const { return _rotulo; }
  QLabel* textoAtual() const { return _texto; }
  CampoDropdown* campo() const { return _campo; }
  QLabel* rotuloErro() const { return _erroRotulo; }
  QFrame* popup() const { return _popup; }
  ListaEntradas* lista() const { return _lista; }
  // nullptr unless the config named a picture for it.
  QToolButton* botaoAbrir() const { return _botaoAbrir; }

  static constexpr QRgb kFundo = 0xFFEFF3F7;
  static constexpr QRgb kErro = 0xFFCF6969;
  static constexpr QRgb kSeta = 0xFF519999;
  static constexpr int kAlturaMaximaLista = 350;

 protected:
  bool eventFilter(QObject* alvo, QEvent* evento) override;

 private:
  void _mostrarSelecionado();
  void _mostrarErro(const std::optional<QString>& erro);
  void _aplicarFundo();

  Config _config;
  int _selecionado;
  int _inicial;
  std::optional<QString> _erro;
  QLabel* _rotulo = nullptr;
  CampoDropdown* _campo;
  QLabel* _texto;
  QLabel* _seta;
  QToolButton* _botaoAbrir = nullptr;
  QLabel* _erroRotulo;
  QFrame* _popup;
  ListaEntradas* _lista;
};

// Builds a DropdownPesquisaWidget over a list of T: the item type stays out of the widget.
template <class T>
struct DropdownPesquisa {
  static DropdownPesquisaWidget* criar(std::optional<QString> titulo, QString hint, std::optional<T> selectedItem,
                                       QList<T> items, std::function<QString(const T&)> itemAsString,
                                       std::function<void(std::optional<T>)> onChanged,
                                       std::function<std::optional<QString>(const std::optional<T>&)> validator,
                                       QWidget* parent = nullptr) {
    DropdownPesquisaWidget::Config c;
    c.titulo = std::move(titulo);
    c.hint = std::move(hint);
    for (const T& item : items) c.textos << (itemAsString ? itemAsString(item) : QString());
    if constexpr (std::equality_comparable<T>) {
      if (selectedItem) c.selecionado = static_cast<int>(items.indexOf(*selectedItem));
    }
    auto lista = std::make_shared<QList<T>>(std::move(items));
    auto em = [lista](int i) -> std::optional<T> {
      if (i < 0 || i >= lista->size()) return std::nullopt;
      return lista->at(i);
    };
    if (onChanged) c.onChanged = [em, onChanged](int i) { onChanged(em(i)); };
    if (validator) c.validator = [em, validator](int i) { return validator(em(i)); };
    return new DropdownPesquisaWidget(std::move(c), parent);
  }
};
