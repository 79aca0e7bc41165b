#!/bin/sh
# Renders every step of the new-access wizard for review: the input steps empty, filled and
# refused, the review (also while registering), the final step and the three error steps:
#   sh scripts/with-session.sh sh tests/support/screenshot/novo_acesso.sh BUILD-DIR OUT-DIR
set -eu
BUILD=$1
OUT=$2
TOOL="$BUILD/bin/cn_screenshot"
[ -x "$TOOL" ] || TOOL=$(find "$BUILD" -name cn_screenshot -type f -perm -u+x | head -n 1)
mkdir -p "$OUT"
DADOS='12.345.678/0001-95,tok-123,  Maria da Silva  '
for n in 0 1 2 3 5 6 7 8; do
  "$TOOL" --rota /novo-acesso --etapa "$n" --saida "$OUT/novo-acesso-$n.png"
done
"$TOOL" --rota /novo-acesso --etapa 1 --preencher '123456789012' --validar --saida "$OUT/novo-acesso-1-invalido.png"
"$TOOL" --rota /novo-acesso --etapa 1 --validar --saida "$OUT/novo-acesso-1-obrigatorio.png"
"$TOOL" --rota /novo-acesso --etapa 2 --validar --saida "$OUT/novo-acesso-2-obrigatorio.png"
"$TOOL" --rota /novo-acesso --etapa 3 --preencher ',,Maria' --saida "$OUT/novo-acesso-3-preenchido.png"
"$TOOL" --rota /novo-acesso --etapa 4 --preencher "$DADOS" --saida "$OUT/novo-acesso-4.png"
"$TOOL" --rota /novo-acesso --etapa 4 --preencher "$DADOS" --ocupado --saida "$OUT/novo-acesso-4-registrando.png"
