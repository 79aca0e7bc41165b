/*
 * Builds the advanced-access dialog: an image, a title, a short text and two buttons stacked in
 * one column. Each button runs the callback it was given; this class keeps no state beyond the two
 * button pointers.
 */
#include "views/suporte/modal_acesso_avancado_widget.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "widget/form/botao_padrao_widget.h"
#include "widget/icones.h"
#include "widget/tema.h"

ModalAcessoAvancadoWidget::ModalAcessoAvancadoWidget(std::function<void()> aoDesativar,
                                                     std::function<void()> aoBaixarLog, int larguraJanela,
                                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ModalAcessoAvancadoWidget"));
  // Window width less 48, clamped. For example, 400 gives 352; 300 gives 252, raised to 320; 1000
  // gives 952, cut to 520.
  setFixedWidth(std::clamp(larguraJanela - 48, 320, 520));
  const QString cor = Tema::primaria().name();
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 24, 24, 24);
  coluna->setSpacing(14);
  auto* imagem = new QLabel(this);
  imagem->setPixmap(Icones::imagem(QStringLiteral("assets/icons/Senha 2.svg"), QSize(64, 64), devicePixelRatioF()));
  imagem->setAlignment(Qt::AlignCenter);
  coluna->addWidget(imagem);
  auto* titulo = new QLabel(QStringLiteral("Acesso avançado ativo"), this);
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: %1;").arg(cor));
  coluna->addWidget(titulo);
  auto* texto = new QLabel(QStringLiteral("Você pode desativar o acesso avançado agora ou baixar o arquivo de log "
                                          "gerado para análise."),
                           this);
  texto->setTextFormat(Qt::PlainText);
  texto->setWordWrap(true);
  texto->setAlignment(Qt::AlignCenter);
  texto->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(cor));
  coluna->addWidget(texto);
  // The callbacks are moved into the buttons. Storing them as QPushButton* means BotaoPadraoWidget
  // derives from QPushButton.
  _desativar = new BotaoPadraoWidget(std::nullopt, std::move(aoDesativar), QStringLiteral("Desativar acesso avançado"), this);
  _desativar->setObjectName(QStringLiteral("desativarAcessoAvancado"));
  _baixarLog = new BotaoPadraoWidget(std::nullopt, std::move(aoBaixarLog), QStringLiteral("Baixar log"), this);
  _baixarLog->setObjectName(QStringLiteral("baixarLog"));
  coluna->addWidget(_desativar);
  coluna->addWidget(_baixarLog);
}
