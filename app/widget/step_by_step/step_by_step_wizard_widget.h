#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "widget/form/campo_texto_widget.h"
#include "widget/form/filtro_entrada.h"
#include "widget/form/text_controller.h"

class BotaoPadraoWidget;
class Form;
class QLabel;
class QPushButton;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// One paragraph of a step: styled pieces of text (plain or bold); no alignment aligns to the start.
struct Message {
  struct Span {
    QString text;
    bool bold = false;
  };
  QList<Span> spans;
  std::optional<Qt::Alignment> textAlign;
};

// One input field of a step. The controller and the focus handle are model objects: the review
// step shows the same Field records, so it shows (and checks) exactly what was typed.
struct Field {
  QString label;  // also the hint
  std::shared_ptr<FocusNode> focusNode = std::make_shared<FocusNode>();
  Qt::InputMethodHints keyboardType = Qt::ImhNone;
  std::shared_ptr<TextController> controller = std::make_shared<TextController>();
  std::optional<int> maxLength;
  bool showCounter = false;
  std::optional<QList<FiltroEntrada>> inputFormatters;
  bool formatDocument = false;  // masked as a CNPJ/CPF on every change
  Validador validator;
  std::optional<QString> tooltip;
  bool trim = false;  // no leading or trailing blank, on every change
};

// The picture above a step's title: an asset drawn at `size`, tinted when `tint` is set.
struct WizardPicture {
  QString asset;
  QSize size;
  std::optional<QColor> tint;
};

// One step. `onNext` and `onBack` are set by the engine from the step's kind.
struct StepByStepWizardModel {
  QString title;
  WizardPicture icon;
  QList<Message> messages;
  QString nextLabel;
  std::function<void()> onNext;
  std::optional<QString> backLabel;  // none or empty: no back button
  std::function<void()> onBack;
  std::optional<QList<std::shared_ptr<Field>>> fields;
  bool isReview = false;
  bool isFinal = false;
  bool isError = false;
  std::optional<int> errorCode;
};

// Shows a list of steps one at a time inside a white card: picture, title, paragraphs, the
// step's fields, then the back button (left) and the main button (right, or centred alone).
// The first step advances; an ordinary step validates its fields and advances, and its back
// button drops what was typed on it since it was shown; the review step validates every field
// again and runs the registration; the final step pushes "/acessos"; an error step returns to
// the first step with the typed texts kept. While the registration runs (`busy`) the main
// button shows a spinner and neither button does anything. A notification of the app-wide
// state changes nothing here: the card is built again only when the step or `busy` changes.
class StepByStepWizardWidget : public QWidget {
  Q_OBJECT
 public:
  // The registration of the review step, given the review's fields (in step order). It answers
  // the result code (0: success, the final step; another: the error step with that errorCode) or
  // none for a failure (the first error step); an error it throws counts as a failure. It must
  // not touch the wizard: the wizard may be gone when it ends.
  using Registro = std::function<QCoro::Task<std::optional<int>>(QWidget* contexto, QList<std::shared_ptr<Field>>)>;

  explicit StepByStepWizardWidget(QList<StepByStepWizardModel> steps, Registro registro = {},
                                  QWidget* parent = nullptr);

  const QList<StepByStepWizardModel>& steps() const { return _steps; }
  int currentStep() const { return _currentStep; }
  bool busy() const { return _busy; }

  // What the current step shows (its widgets live until the step changes).
  Form* form() const { return _formKey; }
  QLabel* figura() const { return _figura; }
  QLabel* titulo() const { return _titulo; }
  const QList<QLabel*>& paragrafos() const { return _paragrafos; }
  const QList<CampoTextoWidget*>& campos() const { return _campos; }
  BotaoPadraoWidget* botaoPrincipal() const { return _botaoPrincipal; }
  QPushButton* botaoVoltar() const { return _botaoVoltar; }  // nullptr without a back label

  // The main button's action.
  void nextStep();
  // The back button's action.
  void previousStep();
  // The change handler of every field (after its input filters).
  void atualizaTexto(Field& field, const QString& text);

  // Test seam (screenshots): shows step `indice` as if reached, with `busy` as given.
  void mostrarEtapa(int indice, bool ocupado = false);

  // Sizes of the title and the paragraphs, in pixels.
  static constexpr int kTamanhoTitulo = 24;
  static constexpr int kTamanhoParagrafo = 16;
  static constexpr int kTamanhoVoltar = 18;

 private:
  void prepareSteps();
  void _avancar();
  void _voltar(bool ultimoCampo);
  QCoro::Task<void> _iniciarConexaoCloud();
  void _construir();
  void _mostrarOcupado();
  void _focar(int indice, bool ultimoCampo);
  // The step's first editable field, else its main button.
  void _focarEtapa();

  QList<StepByStepWizardModel> _steps;
  Registro _registro;
  int _currentStep = 0;
  bool _busy = false;

  QScrollArea* _rolagem = nullptr;
  QWidget* _rodape = nullptr;
  QHBoxLayout* _botoes = nullptr;
  QWidget* _conteudo = nullptr;
  Form* _formKey = nullptr;
  QLabel* _figura = nullptr;
  QLabel* _titulo = nullptr;
  QList<QLabel*> _paragrafos;
  QList<CampoTextoWidget*> _campos;
  BotaoPadraoWidget* _botaoPrincipal = nullptr;
  QPushButton* _botaoVoltar = nullptr;
};
