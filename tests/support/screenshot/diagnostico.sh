#!/bin/sh
# Renders the diagnostics screens for review:
#   sh scripts/with-session.sh sh tests/support/screenshot/diagnostico.sh BUILD-DIR OUT-DIR
set -eu
BUILD=$1
OUT=$2
TOOL="$BUILD/bin/cn_screenshot_diagnostico"
[ -x "$TOOL" ] || TOOL=$(find "$BUILD" -name cn_screenshot_diagnostico -type f -perm -u+x | head -n 1)
mkdir -p "$OUT"
for estado in aviso aviso-sem-acessos carregando formulario formulario-erros atencao execucao aba-rede-local \
  aba-google execucao-finalizada finalizado-sucesso finalizado-erro em-andamento; do
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb} "$TOOL" --estado "$estado" --saida "$OUT/diagnostico-$estado.png"
done
