// Reading of web-service answers by the client (API::processResponse): an object of many keys,
// an unclosed run of "[" at the size bound and past it, the deepest answer seen in the field,
// and a typical answer, against the JSON library's own ordered parser on many keys. The peak
// memory of the whole process is reported as the counter peak_rss_mb.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "api/api.h"
#include "api/json_limitado.h"

namespace {

std::string MuitasChaves(int chaves)
{
    std::string t = "{";
    for (int i = 0; i < chaves; ++i)
        t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return t + "}";
}

RespostaHttp Resposta(std::string corpo)
{
    RespostaHttp r;
    r.status = 200;
    r.tipoConteudo = "application/json; charset=utf-8";
    r.corpo = QByteArray::fromStdString(corpo);
    return r;
}

void PicoDeMemoria(benchmark::State& state)
{
    rusage uso {};
    getrusage(RUSAGE_SELF, &uso);
    state.counters["peak_rss_mb"] = double(uso.ru_maxrss) / 1024.0;
}

void Processar(benchmark::State& state, const RespostaHttp& resposta)
{
    for (auto _ : state) {
        ResponseAPI r = API::processResponse(resposta);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * resposta.corpo.size());
    PicoDeMemoria(state);
}

void BM_ObjetoDeMuitasChaves(benchmark::State& state)
{
    Processar(state, Resposta(MuitasChaves(int(state.range(0)))));
}
// 80,000 and 320,000 keys: the answers seen in the field; 550,000 keys come near the size bound.
BENCHMARK(BM_ObjetoDeMuitasChaves)->Arg(10000)->Arg(80000)->Arg(320000)->Arg(550000)->Unit(benchmark::kMillisecond);

// The library's ordered parser on the same text: each insert searches every key already there.
void BM_ReferenciaOrderedJson(benchmark::State& state)
{
    const std::string texto = MuitasChaves(int(state.range(0)));
    for (auto _ : state) {
        auto j = nlohmann::ordered_json::parse(texto);
        benchmark::DoNotOptimize(j);
    }
    PicoDeMemoria(state);
}
BENCHMARK(BM_ReferenciaOrderedJson)->Arg(10000)->Unit(benchmark::kMillisecond);

// An unclosed run of "[" as large as an answer may be, and 40 MB of it (past the bound).
void BM_ColchetesAbertos(benchmark::State& state)
{
    Processar(state, Resposta(std::string(size_t(state.range(0)), '[')));
}
BENCHMARK(BM_ColchetesAbertos)->Arg(JsonLimitado::kTamanhoMaximo)->Arg(40 << 20)->Unit(benchmark::kMillisecond);

// The version check's answer seen in the field: 100,000 levels under "sucesso".
void BM_RespostaProfunda(benchmark::State& state)
{
    Processar(state, Resposta("{\"sucesso\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
}
BENCHMARK(BM_RespostaProfunda)->Unit(benchmark::kMillisecond);

// A validation answer carrying 20 KB of connection data.
void BM_RespostaTipica(benchmark::State& state)
{
    Processar(state, Resposta("{\"sucesso\":true,\"mensagem\":\"ok\",\"objeto\":\"" + std::string(20000, 'A') + "\"}"));
}
BENCHMARK(BM_RespostaTipica)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
