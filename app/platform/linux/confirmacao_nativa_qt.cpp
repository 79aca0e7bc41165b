// Backend over QMessageBox, opened window-modal with open() and awaited: no nested event loop.
// The answer is handed over through the application object, so a box deleted early (with its
// parent, say) still ends the wait, as a refusal.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <coroutine>
#include <memory>

#include "platform/confirmacao_nativa.h"

namespace {

struct Espera {
  bool pronto = false;
  bool aceito = false;
  std::coroutine_handle<> continuacao;
};

// Resumes the waiting coroutine from the event loop, never inside the box's own signal.
void concluir(const std::shared_ptr<Espera>& espera, bool aceito) {
  if (espera->pronto) return;
  espera->pronto = true;
  espera->aceito = aceito;
  if (QCoreApplication::instance() == nullptr) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [espera] {
        if (auto h = std::exchange(espera->continuacao, {})) h.resume();
      },
      Qt::QueuedConnection);
}

struct Aguardo {
  std::shared_ptr<Espera> espera;
  bool await_ready() const noexcept { return espera->pronto; }
  void await_suspend(std::coroutine_handle<> h) { espera->continuacao = h; }
  bool await_resume() const noexcept { return espera->aceito; }
};

class ConfirmacaoNativaQt final : public ConfirmacaoNativa {
 public:
  QCoro::Task<bool> perguntar(QWidget* pai, Pergunta pergunta) override {
    auto* caixa = new QMessageBox(pai);
    caixa->setIcon(QMessageBox::NoIcon);
    caixa->setWindowTitle(pergunta.tituloJanela);
    caixa->setText(pergunta.titulo);
    caixa->setInformativeText(pergunta.texto);
    QPushButton* aceitar = caixa->addButton(pergunta.aceitar, QMessageBox::AcceptRole);
    caixa->addButton(pergunta.recusar, QMessageBox::RejectRole);
    caixa->setDefaultButton(aceitar);

    auto espera = std::make_shared<Espera>();
    auto escolhido = std::make_shared<bool>(false);
    QPointer<QPushButton> guardaAceitar(aceitar);
    QObject::connect(caixa, &QMessageBox::buttonClicked, caixa,
                     [escolhido, guardaAceitar](QAbstractButton* b) { *escolhido = b == guardaAceitar.data(); });
    QObject::connect(caixa, &QDialog::finished, caixa, [caixa, espera, escolhido] {
      concluir(espera, *escolhido);
      caixa->deleteLater();
    });
    QObject::connect(caixa, &QObject::destroyed, QCoreApplication::instance(), [espera] { concluir(espera, false); });
    caixa->open();
    Aguardo aguardo{espera};
    co_return co_await aguardo;
  }
};

std::unique_ptr<ConfirmacaoNativa>& atual() {
  static std::unique_ptr<ConfirmacaoNativa> instancia = std::make_unique<ConfirmacaoNativaQt>();
  return instancia;
}

}  // namespace

ConfirmacaoNativa& ConfirmacaoNativa::instancia() { return *atual(); }

std::unique_ptr<ConfirmacaoNativa> ConfirmacaoNativa::definir(std::unique_ptr<ConfirmacaoNativa> novo) {
  if (!novo) novo = std::make_unique<ConfirmacaoNativaQt>();
  std::swap(atual(), novo);
  return novo;
}
