// The plaintext of the connection data, as decryption hands it over, read into its records and
// named the way every access list names an access: records or the reader's error, nothing else.
#include <cstdint>

#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "routes/access_route.h"
#include "updates/conexao_cloud_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ConexaoCloudUpdate conexao = ConexaoCloudUpdate::fromJsonText(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        if (conexao.acessos)
            for (const Acesso& acesso : *conexao.acessos)
                (void)AccessRoute::montaNomeAcesso(acesso);
    } catch (const ErroApp&) {
    }
    MascaraSegredos::esquecerTodos();
    return 0;
}
