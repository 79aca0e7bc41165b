// Reading of the device's connection data (ConexaoCloudUpdate::fromJsonText) with many accesses,
// each with its own token and password: every read registers them with the secret masking. The
// figure per access must stay flat as the count grows. A second case masks one log line with all
// of them registered.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <string>

#include "infra/mascara_segredos.h"
#include "updates/conexao_cloud_update.h"

namespace {

QByteArray DadosDeConexao(int acessos)
{
    std::string t = R"({"Validade":"2030-01-01T00:00:00","Acessos":[)";
    for (int i = 0; i < acessos; ++i) {
        const std::string n = std::to_string(i);
        if (i)
            t += ',';
        t += R"({"Id":")" + n + R"(","NomeUsuario":"usuario)" + n + R"(","Fantasia":"Empresa )" + n +
             R"(","Chaves":{"Token":"token-secreto-)" + n + R"("},"Credenciais":{"Usuario":"u)" + n +
             R"(","Senha":"senha-secreta-)" + n + R"("},"Aplicacoes":[],"Tecnologia":0})";
    }
    return QByteArray::fromStdString(t + "]}");
}

void BM_LerDadosDeConexao(benchmark::State& state)
{
    const QByteArray dados = DadosDeConexao(int(state.range(0)));
    for (auto _ : state) {
        // Each read starts from an empty register, as the first read of a run does.
        state.PauseTiming();
        MascaraSegredos::esquecerTodos();
        state.ResumeTiming();
        ConexaoCloudUpdate c = ConexaoCloudUpdate::fromJsonText(dados);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LerDadosDeConexao)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A later read of the same data: every secret is already registered.
void BM_RelerDadosDeConexao(benchmark::State& state)
{
    const QByteArray dados = DadosDeConexao(int(state.range(0)));
    MascaraSegredos::esquecerTodos();
    ConexaoCloudUpdate::fromJsonText(dados);
    for (auto _ : state) {
        ConexaoCloudUpdate c = ConexaoCloudUpdate::fromJsonText(dados);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RelerDadosDeConexao)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
