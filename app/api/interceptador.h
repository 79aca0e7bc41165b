#pragma once

#include <QNetworkRequest>

#include "api/resposta_http.h"

// Hook on every request and answer of the shared web-service client. The app's own one
// passes both through unchanged; tests install one that looks at or alters them.
class Interceptador {
 public:
  virtual ~Interceptador() = default;
  virtual QNetworkRequest interceptRequest(QNetworkRequest request) { return request; }
  virtual RespostaHttp interceptResponse(RespostaHttp resposta) { return resposta; }
};
