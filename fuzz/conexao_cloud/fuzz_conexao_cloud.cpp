// The plaintext of the connection data, as decryption hands it over, read into its records and
// named the way every access list names an access: records or the reader's error, nothing else,
// and never records from a text nested past the reader's bound or holding a NUL byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/json_limitado.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "routes/access_route.h"
#include "updates/conexao_cloud_update.h"

namespace {

// The deepest nesting of arrays and objects in the text, brackets inside strings left out.
int TextDepth(const uint8_t* data, size_t size)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ConexaoCloudUpdate conexao = ConexaoCloudUpdate::fromJsonText(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        // JSON has no place for a NUL byte: a text holding one is never read into records.
        if (std::memchr(data, 0, size) != nullptr)
            std::abort();
        if (TextDepth(data, size) > JsonLimitado::kProfundidadeMaxima)
            std::abort();
        if (conexao.acessos)
            for (const Acesso& acesso : *conexao.acessos)
                (void)AccessRoute::montaNomeAcesso(acesso);
    } catch (const ErroApp&) {
    }
    MascaraSegredos::esquecerTodos();
    return 0;
}
