#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/acesso.h"
#include "models/aplicacao.h"
#include "models/credenciais.h"
#include "routes/widget_update_route.h"
#include "widget/form/lista_entradas.h"

class QGridLayout;
class QVBoxLayout;
class AplicativosAcessosWidget;
class DadosAcessoView;
class DropdownAcessoWidget;
class NenhumAcessoSelecionadoWidget;
class Spinner;

// The name of an access in every access drop-down (AccessRoute::montaNomeAcesso).
QString acessoItemAsString(const Acesso& acesso);

// The app's main screen, the body of the "/acessos" frame: the access drop-down with its add and
// delete buttons, then the selected access's data and its applications as cards. It follows the
// app-wide state of its navigator in place. After its first frame, and when the state loses its
// last access later while this page is on top, it replaces its page by "/novo-acesso".
class AcessosView : public QWidget {
  Q_OBJECT
 public:
  // What the screen starts. Each is started and not awaited: an error that escapes it goes to
  // the app's asynchronous-error hook (Async::iniciar).
  struct Servicos {
    std::function<QCoro::Task<void>(Aplicacao)> rdp;                       // RDPRoute::processRun
    std::function<QCoro::Task<void>(Aplicacao, Credenciais)> quorix;       // QuorixRoute::processRun
    std::function<QCoro::Task<void>(Acesso)> atualizarCredencial;          // WindowsCredentialRoute::update
  };
  // Test seam: the services every AcessosView uses; an unset one takes the app's own.
  static void definirServicos(Servicos servicos);
  static const Servicos& servicos();

  explicit AcessosView(QWidget* parent = nullptr);

  // The whole page of "/acessos": this view inside the frame titled "Acessos".
  static QWidget* pagina();

  DropdownAcessoWidget* dropdown() const { return _dropdown; }
  NenhumAcessoSelecionadoWidget* nenhum() const { return _nenhum; }
  DadosAcessoView* dados() const { return _dados; }
  AplicativosAcessosWidget* aplicativos() const { return _aplicativos; }
  WidgetUpdateRoute* estado() const { return _estado; }

  // Shows the state's accesses and selection.
  void atualizar();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _verificarSemAcessos();

  DropdownAcessoWidget* _dropdown;
  NenhumAcessoSelecionadoWidget* _nenhum;
  DadosAcessoView* _dados;
  AplicativosAcessosWidget* _aplicativos;
  QPointer<WidgetUpdateRoute> _estado;
  bool _primeiroQuadro = true;
  // Whether the state held an access when last shown.
  bool _tinhaAcessos = false;
};

// "Adicionar acesso": pushes "/novo-acesso".
class BotaoNovoAcessoWidget : public QToolButton {
  Q_OBJECT
 public:
  explicit BotaoNovoAcessoWidget(QWidget* parent = nullptr);
};

// "Excluir acesso": opens the delete-access dialog of the access.
class BotaoExcluirAcessoWidget : public QToolButton {
  Q_OBJECT
 public:
  BotaoExcluirAcessoWidget(QString idAcesso, QString nomeUsuario, QWidget* parent = nullptr);
  const QString& idAcesso() const { return _idAcesso; }
  const QString& nomeUsuario() const { return _nomeUsuario; }

 private:
  QString _idAcesso;
  QString _nomeUsuario;
};

// The row of the access drop-down (with a search box in its open list), the add button and,
// for a selected access with a non-empty Id, the delete button.
class DropdownAcessoWidget : public QWidget {
  Q_OBJECT
 public:
  // Called with the access the user picked, a copy of its own: what it notifies may give the
  // drop-down a new list, freeing the entry it was taken from.
  using AoEscolher = std::function<void(Acesso)>;

  explicit DropdownAcessoWidget(AoEscolher aoEscolher, QWidget* parent = nullptr);

  void mostrar(const QList<Acesso>& acessos, const std::optional<Acesso>& selecionado);

  // Opens the list with an empty search; the current keyboard focus is taken away first.
  void abrir();
  // Keeps the entries whose name contains `texto`, ignoring case.
  void pesquisar(const QString& texto);
  // Picks the access of the open list's row as the user does.
  void escolher(int linha);

  CampoDropdown* campo() const { return _campo; }
  QLabel* textoAtual() const { return _texto; }
  QToolButton* botaoTrocar() const { return _trocar; }
  BotaoNovoAcessoWidget* botaoNovo() const { return _novo; }
  // nullptr while no access with an Id is selected.
  BotaoExcluirAcessoWidget* botaoExcluir() const { return _excluir; }
  QFrame* popup() const { return _popup; }
  QLineEdit* pesquisa() const { return _pesquisa; }
  ListaEntradas* lista() const { return _lista; }
  // The accesses of the open list's rows, in order.
  const QList<Acesso>& filtrados() const { return _filtrados; }

  static constexpr int kAlturaMaximaLista = 350;
  static constexpr const char* kNenhumEncontrado = "Nenhum acesso encontrado.";

 protected:
  bool eventFilter(QObject* alvo, QEvent* evento) override;

 private:
  void _preencherLista();
  void _posicionarPopup();

  AoEscolher _aoEscolher;
  QList<Acesso> _acessos;
  std::optional<Acesso> _selecionado;
  QList<Acesso> _filtrados;
  CampoDropdown* _campo;
  QLabel* _texto;
  QToolButton* _trocar;
  BotaoNovoAcessoWidget* _novo;
  BotaoExcluirAcessoWidget* _excluir = nullptr;
  QFrame* _popup;
  QLineEdit* _pesquisa;
  ListaEntradas* _lista;
};

// The white box shown while no access is selected.
class NenhumAcessoSelecionadoWidget : public QFrame {
  Q_OBJECT
 public:
  explicit NenhumAcessoSelecionadoWidget(QWidget* parent = nullptr);
};

// One row of the access data: the label in a 100 px column, the value in bold.
class ItemDadosAcessoWidget : public QWidget {
  Q_OBJECT
 public:
  ItemDadosAcessoWidget(const QString& rotulo, const QString& valor, QWidget* parent = nullptr);
  void definirValor(const QString& valor);
  QLabel* rotulo() const { return _rotulo; }
  QLabel* valor() const { return _valor; }

  static constexpr int kLarguraRotulo = 100;

 private:
  QLabel* _rotulo;
  QLabel* _valor;
};

// "Dados de acesso": Usuário, Conta, Documento (masked as CNPJ or CPF) and Cliente.
class DadosAcessoView : public QFrame {
  Q_OBJECT
 public:
  explicit DadosAcessoView(QWidget* parent = nullptr);
  void mostrar(const Acesso& acesso);
  ItemDadosAcessoWidget* usuario() const { return _usuario; }
  ItemDadosAcessoWidget* conta() const { return _conta; }
  ItemDadosAcessoWidget* documento() const { return _documento; }
  ItemDadosAcessoWidget* cliente() const { return _cliente; }

 private:
  ItemDadosAcessoWidget* _usuario;
  ItemDadosAcessoWidget* _conta;
  ItemDadosAcessoWidget* _documento;
  ItemDadosAcessoWidget* _cliente;
};

// An application's name on its card: centred, 18 px, primary colour, laid out in the card's
// width and cut with an ellipsis after `linhas` lines; the space of four lines is kept either way
// so that cards line up.
class NomeAplicativoWidget : public QWidget {
  Q_OBJECT
 public:
  NomeAplicativoWidget(const QString& nome, int linhas, QWidget* parent = nullptr);
  const QString& nome() const { return _nome; }
  int linhas() const { return _linhas; }
  // The lines as drawn at the current width (the last one elided when cut).
  QStringList linhasDesenhadas() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kLinhasMaximas = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _nome;
  int _linhas;
};

// The card of one application: its picture and name, or the spinner while it starts. A tap, or
// Return or Space while it has the focus, starts it; assistive technology reads it as a button
// with a press action.
class CartaoAplicativoWidget : public QWidget {
  Q_OBJECT
 public:
  CartaoAplicativoWidget(int indice, const Aplicacao& aplicacao, QWidget* parent = nullptr);
  int indice() const { return _indice; }
  void definirIniciando(bool iniciando);
  bool iniciando() const;
  QLabel* icone() const { return _icone; }
  NomeAplicativoWidget* nome() const { return _nome; }
  Spinner* spinner() const { return _spinner; }

  static constexpr int kLargura = 150;
  static constexpr int kIcone = 70;

 Q_SIGNALS:
  void tocado(int indice);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int _indice;
  QLabel* _icone;
  NomeAplicativoWidget* _nome;
  Spinner* _spinner;
};

// "Aplicativos": the selected access's applications as a grid of cards (as many columns as fit
// the card width), or "Nenhum aplicativo registrado.". A tap starts the application; taps while
// a card shows its 1-second spinner are ignored. A long list shows in pages of
// `kCartoesPorPagina` cards, so that what is built and laid out is what can be seen, whatever
// the service sent.
class AplicativosAcessosWidget : public QFrame {
  Q_OBJECT
 public:
  explicit AplicativosAcessosWidget(QWidget* parent = nullptr);

  // Rebuilds the cards only when the applications changed.
  void mostrar(const QList<Aplicacao>& aplicacoes);
  // Starts application `indice` of the state's selected access: Remote Desktop for Tecnologia 0,
  // the Quorix client (with the access's credentials) otherwise.
  void runAppCloud(WidgetUpdateRoute* estado, int indice);
  // True when `texto` needs more than one line at Arial 14 px in 100 px.
  static bool verificaTextoMultilinha(const QString& texto);
  // The picture of a Base64 SVG from the service drawn at `tamanho`; null when it is not a
  // self-contained SVG that renders.
  static QPixmap imagemIcone(const QString& base64, QSize tamanho, qreal escala = 1.0);

  std::optional<int> indiceIniciando() const { return _indiceIniciando; }
  // The cards of the page shown.
  const QList<CartaoAplicativoWidget*>& cartoes() const { return _cartoes; }
  QLabel* vazio() const { return _vazio; }
  // The page shown (from 0) and the number of pages; the page row shows only when there are two
  // or more.
  int pagina() const { return _pagina; }
  int paginas() const;
  void mostrarPagina(int pagina);
  QWidget* linhaPaginas() const { return _paginas; }
  QPushButton* botaoAnterior() const { return _anterior; }
  QPushButton* botaoProximos() const { return _proximos; }
  QLabel* textoPaginas() const { return _textoPaginas; }

  static constexpr int kCartoesPorPagina = 60;
  static constexpr int kDuracaoSpinnerMs = 1000;
  // What a Remote Desktop client that failed at once leaves on screen, above its reason.
  static constexpr const char* kNaoAbriu = "Não foi possível abrir o aplicativo";
  static constexpr const char* kMotivo = "Motivo: ";
  // Decoded pictures above this size are not drawn.
  static constexpr int kTamanhoMaximoIcone = 1024 * 1024;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The arrow keys on a card move the focus through the grid.
  bool eventFilter(QObject* alvo, QEvent* evento) override;

 private:
  void _distribuir();
  void _mostrarIniciando();
  void _construirPagina();

  std::optional<int> _indiceIniciando;
  QList<Aplicacao> _aplicacoes;
  bool _construido = false;
  QList<CartaoAplicativoWidget*> _cartoes;
  QWidget* _grade;
  QGridLayout* _gradeLayout;
  QLabel* _vazio;
  QWidget* _paginas;
  QPushButton* _anterior;
  QPushButton* _proximos;
  QLabel* _textoPaginas;
  int _pagina = 0;
  int _colunas = 0;
};
