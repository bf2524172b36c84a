// What the status page costs against live Firebird servers, beside what the
// client-library work alone costs that every request must do.
//
//   PaginaHTTP/N          one GET of the page, N live instances (N = 0: an
//                         empty registry, what the page costs by itself)
//   ClienteFirebird/N     per instance: attach, detach, attach, the two status
//                         queries, detach (what one collection does)
//   ClienteFirebirdThreadNova/N
//                         the same on a fresh thread each time, as the page
//                         runs it (one thread per HTTP connection)
//   PaginaHTTP_10000pedidos_32clientes/1
//                         10,000 GETs from 32 concurrent clients, each on a
//                         connection of its own; items_per_second is requests
//                         per second; fails when any answer is wrong or late.
//   Vazao4Vivas/clientes:C
//                         pages per second with 4 live instances, from one
//                         client and from 32 concurrent ones (each GET on a
//                         connection of its own); fails when any answer is
//                         wrong or late. Requests that arrive during a
//                         collection share the next one, so 32 clients should
//                         get at least 10 times the pages of one; the program
//                         prints that ratio at the end.
//
// The pairs run interleaved, with repetitions, and at the end the program
// prints the ratio of their medians (page time / client-library time).
// Every instance has one database with one attached session, as in use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/ConexaoServicos.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"

namespace {

constexpr int kMaisInstancias = 4;
constexpr int kClientes = 32;
constexpr int kPedidos = 10000;

// A supervisor for N instances from `primeira` on, and its status page. One
// instance is watched by one supervisor at a time (each takes the
// instance's lock), so the pages built at once get instances of their own.
class TPaginaMontada {
public:
  TPaginaMontada(const std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias, int primeira, int n) {
    std::string ini = "[CONFIG]\r\nAUTORECOVER=0\r\nMANTAINANCEPORT=" + porta_.Texto() + "\r\n";
    for (int i = 0; i < n; ++i) {
      const TInstanciaFirebird& fb = *instancias[static_cast<size_t>(primeira + i)];
      // PATH names no server program: enabling starts nothing.
      ini += "[FB_" + std::to_string(i) + "]\r\nPATH=" + fb.Diretorio() + "sem-servidor\r\nURL=" + fb.Host() +
             "\r\nPORT=" + fb.Porta() + "\r\nUSER_NAME=" + FEncriptaString(fb.Usuario()) +
             "\r\nPASSWORD=" + FEncriptaString(fb.Senha()) + "\r\n";
    }
    app_.Escreve("Sentrova.ini", ini);
    gerenciador_ = std::make_unique<TDmGerenciadorFireBird>(app_.Caminho());
    gerenciador_->PInicializa();
    web_ = std::make_unique<TDmGerenciadorWeb>();
    web_->PInicializa(*gerenciador_);
    vivas_ = n;
  }
  ~TPaginaMontada() {
    web_.reset();
    gerenciador_.reset();
  }

  uint16_t Porta() const { return web_->PortaLocal(); }
  // A status page that shows every instance live.
  bool FCompleta(const TRespostaBruta& r) const {
    if (r.Bytes.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) return false;
    int ativos = 0;
    for (size_t p = r.Bytes.find("</td><td>S</td>"); p != std::string::npos; p = r.Bytes.find("</td><td>S</td>", p + 1))
      ++ativos;
    return ativos == vivas_ && r.Bytes.size() > 17 && r.Bytes.compare(r.Bytes.size() - 16, 16, "</body></html>\r\n") == 0;
  }

private:
  TDiretorioTemporario app_;
  TPortaReservada porta_;
  std::unique_ptr<TDmGerenciadorFireBird> gerenciador_;
  std::unique_ptr<TDmGerenciadorWeb> web_;
  int vivas_ = 0;
};

void PPagina(benchmark::State& state, const TPaginaMontada* pagina) {
  const std::string pedido = FMontaPedido("GET", "/");
  for (auto _ : state) {
    TRespostaBruta r = FEnviaBruto(pagina->Porta(), pedido);
    if (!pagina->FCompleta(r)) {
      state.SkipWithError("the page did not show every instance live");
      break;
    }
  }
}

// What one status collection asks of the client library: per instance, the
// probe's attach and detach, then an attach, the two status queries and the
// detach.
void PColetaCliente(TConexaoServicos& conexao, const std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias,
                    int n) {
  for (int i = 0; i < n; ++i) {
    const TInstanciaFirebird& fb = *instancias[static_cast<size_t>(i)];
    conexao.SetServidor(fb.Servidor());
    conexao.SetUsuario(fb.Usuario());
    conexao.SetSenha(fb.Senha());
    conexao.Conecta();  // the probe
    conexao.Desconecta();
    conexao.Conecta();  // the fetch
    conexao.BuscaInformacoes();
    conexao.Desconecta();
    benchmark::DoNotOptimize(conexao.NumBancos());
  }
}

void PClienteFirebird(benchmark::State& state, const std::vector<std::unique_ptr<TInstanciaFirebird>>* instancias,
                      int n) {
  TConexaoServicos conexao;
  for (auto _ : state) PColetaCliente(conexao, *instancias, n);
}

// The same work on a fresh thread each time, as the page does it: every HTTP
// connection is served on a thread of its own.
void PClienteThreadNova(benchmark::State& state, const std::vector<std::unique_ptr<TInstanciaFirebird>>* instancias,
                        int n) {
  TConexaoServicos conexao;
  for (auto _ : state) std::thread([&] { PColetaCliente(conexao, *instancias, n); }).join();
}

void PCarga(benchmark::State& state, const TPaginaMontada* pagina) {
  const std::string pedido = FMontaPedido("GET", "/");
  TResultadoCarga r;
  for (auto _ : state)
    r = FCargaConcorrente(pagina->Porta(), pedido, kClientes, kPedidos,
                          [&](const TRespostaBruta& resposta) { return pagina->FCompleta(resposta); },
                          std::chrono::seconds(60));
  state.SetItemsProcessed(state.iterations() * kPedidos);
  state.counters["recusados"] = r.Recusados;
  state.counters["expirados"] = r.Expirados;
  state.counters["maior_espera_ms"] = static_cast<double>(r.MaiorEspera.count());
  if (r.Recusados + r.Expirados > 0) state.SkipWithError("some requests failed or hung");
}

// Pages per second from `clientes` concurrent clients, `pedidos` in all.
void PVazao(benchmark::State& state, const TPaginaMontada* pagina, int clientes, int pedidos) {
  const std::string pedido = FMontaPedido("GET", "/");
  TResultadoCarga r;
  for (auto _ : state)
    r = FCargaConcorrente(pagina->Porta(), pedido, clientes, pedidos,
                          [&](const TRespostaBruta& resposta) { return pagina->FCompleta(resposta); },
                          std::chrono::seconds(60));
  state.SetItemsProcessed(state.iterations() * pedidos);
  state.counters["paginas"] = pedidos;
  state.counters["recusados"] = r.Recusados;
  state.counters["expirados"] = r.Expirados;
  state.counters["maior_espera_ms"] = static_cast<double>(r.MaiorEspera.count());
  if (r.Recusados + r.Expirados > 0) state.SkipWithError("some requests failed or hung");
}

// The console report, and the real time of every repetition kept by name.
class TRelatorio : public benchmark::ConsoleReporter {
public:
  TRelatorio() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        tempos_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // Pages per second of each throughput run, medians over repetitions.
  void PImprimeVazao(int pedidosUm, int pedidos32) {
    double um = FMediana(tempos_["Vazao4Vivas/clientes:1"]);
    double trinta = FMediana(tempos_["Vazao4Vivas/clientes:32"]);
    if (um <= 0 || trinta <= 0) return;
    double porSegundoUm = pedidosUm / (um / 1000), porSegundo32 = pedidos32 / (trinta / 1000);
    std::printf("4 live instances: 1 client %.1f pages/s, 32 clients %.1f pages/s, ratio %.2f (medians)\n",
                porSegundoUm, porSegundo32, porSegundo32 / porSegundoUm);
  }
  void PImprimeRazoes(const std::vector<int>& contagens) {
    for (int n : contagens) {
      std::string nome = std::to_string(n);
      double pagina = FMediana(tempos_["PaginaHTTP/" + nome]);
      double cliente = FMediana(tempos_["ClienteFirebird/" + nome]);
      if (pagina > 0 && cliente > 0)
        std::printf("%d live instance(s): page %.3f ms, client library %.3f ms, ratio %.3f (medians)\n", n, pagina,
                    cliente, pagina / cliente);
    }
    for (int n : contagens) {
      std::string nome = std::to_string(n);
      double nova = FMediana(tempos_["ClienteFirebirdThreadNova/" + nome]);
      double cliente = FMediana(tempos_["ClienteFirebird/" + nome]);
      if (nova > 0 && cliente > 0)
        std::printf("%d live instance(s): client library on a fresh thread / on the same thread = %.3f\n", n,
                    nova / cliente);
    }
    double vazia = FMediana(tempos_["PaginaHTTP/0"]);
    for (int n : contagens) {
      double cliente = FMediana(tempos_["ClienteFirebird/" + std::to_string(n)]);
      if (vazia > 0 && cliente > 0)
        std::printf("%d live instance(s): (empty page + client library) / client library = %.3f\n", n,
                    (vazia + cliente) / cliente);
    }
  }

private:
  static double FMediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> tempos_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults first; the caller's flags come later and win.
  std::vector<char*> argumentos{argv[0]};
  std::string repeticoes = "--benchmark_repetitions=5", intercala = "--benchmark_enable_random_interleaving=true";
  argumentos.push_back(repeticoes.data());
  argumentos.push_back(intercala.data());
  for (int i = 1; i < argc; ++i) argumentos.push_back(argv[i]);
  int n = static_cast<int>(argumentos.size());
  benchmark::Initialize(&n, argumentos.data());

  TDiretorioTemporario diretorioLog;
  PConfiguraLog("PaginaStatusBench", diretorioLog.Caminho());
  std::vector<std::unique_ptr<TInstanciaFirebird>> instancias;
  // Four for the page of four, a fifth for the page of one.
  for (int i = 0; i < kMaisInstancias + 1; ++i) {
    instancias.push_back(std::make_unique<TInstanciaFirebird>());
    instancias.back()->Inicia();
    instancias.back()->AnexaSessao(instancias.back()->CriaBanco("bench.fdb"));
  }
  {
    TPaginaMontada vazia(instancias, 0, 0), uma(instancias, kMaisInstancias, 1), quatro(instancias, 0, kMaisInstancias);
    benchmark::RegisterBenchmark("PaginaHTTP/0", PPagina, &vazia)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int k : {1, kMaisInstancias}) {
      const TPaginaMontada* pagina = k == 1 ? &uma : &quatro;
      benchmark::RegisterBenchmark(("PaginaHTTP/" + std::to_string(k)).c_str(), PPagina, pagina)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("ClienteFirebird/" + std::to_string(k)).c_str(), PClienteFirebird, &instancias, k)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("ClienteFirebirdThreadNova/" + std::to_string(k)).c_str(), PClienteThreadNova,
                                   &instancias, k)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark("PaginaHTTP_10000pedidos_32clientes/1", PCarga, &uma)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(1);
    constexpr int kPedidosUm = 200, kPedidos32 = 3200;
    benchmark::RegisterBenchmark("Vazao4Vivas/clientes:1", PVazao, &quatro, 1, kPedidosUm)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("Vazao4Vivas/clientes:32", PVazao, &quatro, kClientes, kPedidos32)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    TRelatorio relatorio;
    benchmark::RunSpecifiedBenchmarks(&relatorio);
    relatorio.PImprimeRazoes({1, kMaisInstancias});
    relatorio.PImprimeVazao(kPedidosUm, kPedidos32);
  }
  benchmark::Shutdown();
  instancias.clear();
  PDestroiLog();
  return 0;
}
