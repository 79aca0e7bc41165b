#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// One HTTP answer as received: what `API::download` hands back and what the answer
// interceptor sees. The status is kept for callers that want it; the client itself never
// looks at it.
struct RespostaHttp {
  int status = 0;
  QByteArray tipoConteudo;  // the Content-Type header, empty when absent
  QList<QPair<QByteArray, QByteArray>> cabecalhos;
  QByteArray corpo;
};
