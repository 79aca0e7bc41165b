// One answer of the web service through the client's normalisation: it must give an object or
// nothing, never nest past the reader's bound, and its text form must be writable; the upload's
// own reading of an answer must decide without failing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "answer_input.h"
#include "api/api.h"
#include "api/json_limitado.h"
#include "controllers/publico_controller.h"

namespace {

int Depth(const nlohmann::ordered_json& value)
{
    if (!value.is_structured())
        return 0;
    int deepest = 0;
    for (const auto& child : value)
        deepest = std::max(deepest, Depth(child));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RespostaHttp answer = AnswerFromInput(data, size);
    const ResponseAPI response = API::processResponse(answer);
    if (response.map) {
        if (!response.map->is_object())
            std::abort();
        // A bare array is wrapped in one more level, under "objeto".
        if (Depth(*response.map) > JsonLimitado::kProfundidadeMaxima + 1)
            std::abort();
        (void)response.toString();
    }
    (void)PublicoController::aceito(answer);
    return 0;
}
