// Cost of one probe of the Services Manager, as the supervisor and the status
// page make them, against a live server and against a closed port:
//
//   Sonda/conexao_nova        a connection made for each probe (attach,
//                             detach), as a probe on a thread of its own does
//   Sonda/conexao_mantida     one connection kept for every probe of the
//                             instance (attach, detach, again and again)
//   Consulta/conexao_mantida  attach, the two status queries, detach, on one
//                             kept connection (what the page's collection does)
//   Conecta/porta_fechada     an attach to a port nobody listens on
//
// Besides time, each reports per probe:
//   cpu_us_processo  CPU of the whole process (every thread, the client
//                    library's included), in microseconds
//   threads          threads made (every pthread_create of the process, the
//                    client library's included)
//   bibliotecas      opens of the client library (dlopen of its file)
//
// Figures (medians of 3 repetitions; build without optimisation, on a shared
// 8-core machine at a load of about 45, so times are loose; the counters are
// exact):
//
//                              before                     after
//   Sonda/conexao_nova         6.48 ms CPU, 1 thread,     6.52 ms CPU, 1 thread,
//                              1 library open             0 library opens
//   Sonda/conexao_mantida      6.03 ms CPU, 0.01 threads  5.95 ms CPU, 0.001 threads
//   Consulta/conexao_mantida   6.40 ms CPU, 0.01 threads  6.07 ms CPU, 0.01 threads
//   Conecta/porta_fechada      2.68 ms CPU, 0.001 threads 2.56 ms CPU, 0.001 threads
//
// The client library makes no thread of its own per attach: a kept
// connection makes one thread in all (its executor's, at its first call), a
// connection made per probe one per probe. The process CPU of a probe is
// almost all the client library's attach (its SRP arithmetic), which one real
// attach per instance per second keeps; what a kept connection saves per
// probe is a thread made and ended and an open of the client library.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "platform/Biblioteca.h"
#include "tests/support/InstanciaFirebird.h"

namespace {

std::atomic<long> threadsCriadas{0};
std::atomic<long> bibliotecasAbertas{0};

}  // namespace

// Every thread of the process is made here first (the program exports these
// two, so that the client library's own calls come here too).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* atributos, void* (*rotina)(void*),
                              void* argumento) {
  using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Fn original = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
  ++threadsCriadas;
  return original(thread, atributos, rotina, argumento);
}

extern "C" void* dlopen(const char* arquivo, int modo) {
  using Fn = void* (*)(const char*, int);
  static const Fn original = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dlopen"));
  if (arquivo != nullptr && std::strstr(arquivo, FNomeBibliotecaClienteFirebird().c_str()) != nullptr)
    ++bibliotecasAbertas;
  return original(arquivo, modo);
}

namespace {

double FCpuProcessoUs() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return double(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e6 + double(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec);
}

// Measures the process-wide counters around the benchmark's loop.
class TContadores {
public:
  TContadores() : cpu_(FCpuProcessoUs()), threads_(threadsCriadas.load()), bibliotecas_(bibliotecasAbertas.load()) {}
  void PPublica(benchmark::State& state) const {
    const auto media = benchmark::Counter::kAvgIterations;
    state.counters["cpu_us_processo"] = benchmark::Counter(FCpuProcessoUs() - cpu_, media);
    state.counters["threads"] = benchmark::Counter(double(threadsCriadas.load() - threads_), media);
    state.counters["bibliotecas"] = benchmark::Counter(double(bibliotecasAbertas.load() - bibliotecas_), media);
  }

private:
  double cpu_;
  long threads_;
  long bibliotecas_;
};

void PConfigura(TConexaoServicos& conexao, const TInstanciaFirebird& fb) {
  conexao.SetServidor(fb.Servidor());
  conexao.SetUsuario(fb.Usuario());
  conexao.SetSenha(fb.Senha());
}

void PSondaConexaoNova(benchmark::State& state, const TInstanciaFirebird* fb) {
  TContadores contadores;
  for (auto _ : state) {
    TConexaoServicos conexao;
    PConfigura(conexao, *fb);
    conexao.Conecta();
    conexao.Desconecta();
  }
  contadores.PPublica(state);
}

void PSondaConexaoMantida(benchmark::State& state, const TInstanciaFirebird* fb) {
  TConexaoServicos conexao;
  PConfigura(conexao, *fb);
  TContadores contadores;
  for (auto _ : state) {
    conexao.Conecta();
    conexao.Desconecta();
  }
  contadores.PPublica(state);
}

void PConsultaConexaoMantida(benchmark::State& state, const TInstanciaFirebird* fb) {
  TConexaoServicos conexao;
  PConfigura(conexao, *fb);
  TContadores contadores;
  for (auto _ : state) {
    conexao.Conecta();
    conexao.BuscaInformacoes();
    conexao.Desconecta();
    benchmark::DoNotOptimize(conexao.NumBancos());
  }
  contadores.PPublica(state);
}

void PConsultaPortaFechada(benchmark::State& state, const TInstanciaFirebird* parada) {
  TConexaoServicos conexao;
  PConfigura(conexao, *parada);
  TContadores contadores;
  for (auto _ : state) {
    try {
      conexao.Conecta();
      state.SkipWithError("attached to a closed port");
      break;
    } catch (const EErroFirebird&) {
    }
  }
  contadores.PPublica(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TInstanciaFirebird fb;
  fb.Inicia();
  fb.AnexaSessao(fb.CriaBanco("bench.fdb"));
  TInstanciaFirebird parada;  // never started
  benchmark::RegisterBenchmark("Sonda/conexao_nova", PSondaConexaoNova, &fb)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Sonda/conexao_mantida", PSondaConexaoMantida, &fb)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Consulta/conexao_mantida", PConsultaConexaoMantida, &fb)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Conecta/porta_fechada", PConsultaPortaFechada, &parada)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
