// How a fuzz input becomes one HTTP answer: the first byte picks the content type (charsets the
// client decodes, one it does not know, none), the rest is the body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/resposta_http.h"

inline RespostaHttp AnswerFromInput(const uint8_t* data, size_t size)
{
    static const char* const kTypes[] = {
        "application/json",
        "application/json; charset=utf-8",
        "application/json; charset=\"ISO-8859-1\"",
        "text/html",
        "",
        "application/json; charset=utf-16",
        "text/plain; charset=x-unknown",
        "application/problem+json",
    };
    RespostaHttp answer;
    answer.status = 200;
    if (size == 0)
        return answer;
    answer.tipoConteudo = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    answer.status = (data[0] & 0x80) ? 500 : 200;
    answer.corpo = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    return answer;
}
