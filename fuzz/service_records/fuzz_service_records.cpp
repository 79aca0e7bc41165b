// One normalised answer read as each answer record of the service calls, the way the controllers
// read it: a record or the controllers' error, nothing else.
#include <cstdint>
#include <cstdlib>

#include "../api_response/answer_input.h"
#include "api/api.h"
#include "controllers/resposta_controller.h"
#include "controllers/versao_app_controller.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "updates/app_version_update.h"
#include "updates/excluir_acesso_update.h"
#include "updates/login_update.h"
#include "updates/public_update.h"
#include "updates/return_api.h"

namespace {

template <typename Leitor>
void Read(const ResponseAPI& response, Leitor reader)
{
    try {
        (void)RespostaController::ler(response, reader);
    } catch (const ErroApp&) {
        // An empty or unreadable answer: the error the callers handle.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ResponseAPI response = API::processResponse(AnswerFromInput(data, size));
    Read(response, &LoginUpdate::fromJson);
    Read(response, &AppVersionUpdate::fromJson);
    Read(response, &PublicUpdate::fromJson);
    Read(response, &ExcluirAcessoUpdate::fromJson);
    if (response.map) {
        (void)VersaoAppController::textoDoSucesso(*response.map);
        try {
            const ReturnAPI record = ReturnAPI::fromJson(std::move(*response.map));
            if (record.mensagem)
                (void)record.mensagem->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        } catch (const ErroApp&) {
        }
    }
    // The records register secrets to keep them out of the log; one input's are not the next one's.
    MascaraSegredos::esquecerTodos();
    return 0;
}
