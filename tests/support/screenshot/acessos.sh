#!/bin/sh
# Renders the accesses screen and the delete-access dialog states for review:
#   sh scripts/with-session.sh sh tests/support/screenshot/acessos.sh BUILD-DIR OUT-DIR
set -eu
BUILD=$1
OUT=$2
DADOS=$(dirname "$0")/acessos
TOOL="$BUILD/bin/cn_screenshot"
[ -x "$TOOL" ] || TOOL=$(find "$BUILD" -name cn_screenshot -type f -perm -u+x | head -n 1)
mkdir -p "$OUT"
"$TOOL" --rota /acessos --acessos "$DADOS/um.json" --saida "$OUT/acessos-um.png"
"$TOOL" --rota /acessos --acessos "$DADOS/tres.json" --saida "$OUT/acessos-tres.png"
"$TOOL" --rota /acessos --acessos "$DADOS/tres.json" --selecionado -1 --saida "$OUT/acessos-nenhum-selecionado.png"
"$TOOL" --rota /acessos --acessos "$DADOS/tres.json" --selecionado 2 --saida "$OUT/acessos-sem-aplicativos.png"
"$TOOL" --rota /acessos --acessos "$DADOS/nenhum.json" --saida "$OUT/acessos-nenhum.png"
for estado in carregando simples palavra-chave erros processando recusado indisponivel removido; do
  "$TOOL" --rota /acessos --acessos "$DADOS/tres.json" --excluir "$estado" --saida "$OUT/excluir-$estado.png"
done
