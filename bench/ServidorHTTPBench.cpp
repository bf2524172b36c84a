// Throughput of the HTTP server alone: 10,000 requests from 32 concurrent
// clients over loopback, each on a connection of its own, with an event that
// returns a fixed small page. items_per_second is requests per second.
#include <benchmark/benchmark.h>

#include "service/ServidorHTTP.h"
#include "tests/support/ClienteHTTP.h"

namespace {

constexpr int kClientes = 32;
constexpr int kPedidos = 10000;

void BM_ServidorHTTP_10000Pedidos32Clientes(benchmark::State& state) {
  const std::string corpo = "<html><body>ok</body></html>\r\n";
  TServidorHTTP servidor([&](const TRequisicaoHTTP&) { return corpo; });
  servidor.Ativa(0);
  const uint16_t porta = servidor.PortaLocal();
  const std::string pedido = FMontaPedido("GET", "/");
  const std::string esperado = FRespostaEsperada(corpo);

  int64_t falhas = 0;
  for (auto _ : state) {
    TResultadoCarga r = FCargaConcorrente(porta, pedido, kClientes, kPedidos,
                                          [&](const TRespostaBruta& resposta) { return resposta.Bytes == esperado; });
    falhas += r.Recusados + r.Expirados;
  }
  state.SetItemsProcessed(state.iterations() * kPedidos);
  state.counters["falhas"] = static_cast<double>(falhas);
  if (falhas > 0) state.SkipWithError("some requests were not answered correctly");
}
BENCHMARK(BM_ServidorHTTP_10000Pedidos32Clientes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
