// Backend over QMessageBox, opened window-modal with open() and awaited through its finished
// signal: no nested event loop.
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "platform/confirmacao_nativa.h"

namespace {

class ConfirmacaoNativaQt final : public ConfirmacaoNativa {
 public:
  QCoro::Task<bool> perguntar(QWidget* pai, Pergunta pergunta) override {
    QPointer<QMessageBox> caixa = new QMessageBox(pai);
    caixa->setAttribute(Qt::WA_DeleteOnClose);
    caixa->setIcon(QMessageBox::NoIcon);
    caixa->setWindowTitle(pergunta.tituloJanela);
    caixa->setText(pergunta.titulo);
    caixa->setInformativeText(pergunta.texto);
    QPushButton* aceitar = caixa->addButton(pergunta.aceitar, QMessageBox::AcceptRole);
    caixa->addButton(pergunta.recusar, QMessageBox::RejectRole);
    caixa->setDefaultButton(aceitar);
    QPointer<QPushButton> guardaAceitar(aceitar);
    auto aceito = std::make_shared<bool>(false);
    QObject::connect(caixa, &QMessageBox::buttonClicked, caixa,
                     [aceito, guardaAceitar](QAbstractButton* b) { *aceito = b == guardaAceitar.data(); });
    caixa->open();
    co_await qCoro(caixa.data(), &QMessageBox::finished);
    co_return *aceito;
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
