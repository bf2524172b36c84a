// A long run of the real Sentrova program over 4 live instances: one instance
// killed with SIGKILL at a time, in turn, every few seconds, and the status
// page asked for every half second, for as many minutes as asked. Sentrova's
// own process is sampled meanwhile: RSS (anonymous and file-backed), threads
// and descriptors over time, and at the end how much each grew after the
// first 10 minutes (or after the first sixth of a shorter run). A small main,
// run by hand:
//
//   build/bin/ResistenciaBench minutos [s-entre-mortes [ms-entre-paginas
//                                        [s-entre-amostras [programa]]]]
//
// Defaults: a kill every 20 s, a page every 500 ms, a sample every 60 s.
// `programa` measures another build of Sentrova (Parvex is this build's).
// Each kill waits for the instance to answer again before the next one is
// due; a kill whose instance did not answer within 30 s is counted as not
// recovered. The run starts after the watchdog's 60-second grace period.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Montagem.h"
#include "tests/support/ArvoreProcessos.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {
using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int NumInstancias = 4;
constexpr milliseconds LimiteRecuperacao(30000);

int FDescritores(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

struct TAmostra {
  double Minutos = 0;
  long Rss = 0, RssAnon = 0, RssArquivo = 0;  // kB
  long Threads = 0;
  int Descritores = 0;
};

TAmostra FAmostra(pid_t pid, Relogio::time_point inicio) {
  TAmostra a;
  a.Minutos = std::chrono::duration<double>(Relogio::now() - inicio).count() / 60;
  a.Rss = FCampoStatus(pid, "VmRSS");
  a.RssAnon = FCampoStatus(pid, "RssAnon");
  a.RssArquivo = FCampoStatus(pid, "RssFile");
  a.Threads = FCampoStatus(pid, "Threads");
  a.Descritores = FDescritores(pid);
  return a;
}

struct TContagem {
  std::atomic<int> Mortes{0}, NaoRecuperadas{0}, Paginas{0}, PaginasFalhas{0};
  std::mutex Trava;
  double PiorRecuperacaoMs = 0;
};

// Kills the instances in turn until `fim`, one every `intervalo`.
void PMata(std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias, milliseconds intervalo,
           Relogio::time_point fim, TContagem& contagem) {
  for (size_t i = 0; Relogio::now() + intervalo < fim; i = (i + 1) % instancias.size()) {
    auto proxima = Relogio::now() + intervalo;
    TInstanciaFirebird& fb = *instancias[i];
    auto antes = Relogio::now();
    try {
      fb.Mata();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kill of instance %zu: %s\n", i, e.what());
    }
    ++contagem.Mortes;
    if (fb.AguardaServico(LimiteRecuperacao)) {
      double ms = std::chrono::duration<double, std::milli>(Relogio::now() - antes).count();
      std::lock_guard<std::mutex> trava(contagem.Trava);
      contagem.PiorRecuperacaoMs = std::max(contagem.PiorRecuperacaoMs, ms);
    } else {
      ++contagem.NaoRecuperadas;
    }
    std::this_thread::sleep_until(std::min(proxima, fim));
  }
}

void PPaginas(uint16_t porta, milliseconds intervalo, Relogio::time_point fim, TContagem& contagem) {
  while (Relogio::now() < fim) {
    auto proxima = Relogio::now() + intervalo;
    TRespostaBruta r = FEnviaBruto(porta, FMontaPedido("GET", "/"), std::chrono::seconds(30));
    ++contagem.Paginas;
    if (r.Bytes.rfind("HTTP/1.1 200 OK", 0) != 0 || r.Bytes.find("</body></html>") == std::string::npos)
      ++contagem.PaginasFalhas;
    std::this_thread::sleep_until(std::min(proxima, fim));
  }
}

void PImprime(const TAmostra& a, const TContagem& c) {
  std::printf("%7.1f min  RSS %8.1f MB (anon %7.1f, file %6.1f)  threads %3ld  descriptors %4d  kills %5d  pages %6d\n",
              a.Minutos, a.Rss / 1024.0, a.RssAnon / 1024.0, a.RssArquivo / 1024.0, a.Threads, a.Descritores,
              c.Mortes.load(), c.Paginas.load());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s minutes [s-between-kills [ms-between-pages [s-between-samples [program]]]]\n",
                 argv[0]);
    return 2;
  }
  const double minutos = std::atof(argv[1]);
  const milliseconds entreMortes(static_cast<long>(1000 * (argc > 2 ? std::atof(argv[2]) : 20)));
  const milliseconds entrePaginas(argc > 3 ? std::atol(argv[3]) : 500);
  const milliseconds entreAmostras(static_cast<long>(1000 * (argc > 4 ? std::atof(argv[4]) : 60)));
  PElevaLimiteArquivos();

  std::vector<std::unique_ptr<TInstanciaFirebird>> instancias;
  for (int i = 0; i < NumInstancias; ++i) instancias.push_back(std::make_unique<TInstanciaFirebird>());
  TDiretorioTemporario dir;
  TPortaReservada porta;
  const std::string programa = FCopiaProgramas(dir.Caminho(), argc > 5 ? argv[5] : nullptr);
  dir.Escreve("Sentrova.ini", FIniInstancias("", porta, instancias));

  TProcessoFilho sentrova({"/usr/bin/prlimit", "--nofile=1024:1024", programa}, dir.Caminho());
  if (!FInstanciasRespondem(instancias, sentrova, std::chrono::seconds(30))) return 1;
  FAguardaPorta(porta.Numero(), true, std::chrono::seconds(10));
  const pid_t pid = sentrova.Pid();
  std::printf("waiting 65 s for the watchdog's grace period...\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(65));

  std::printf("%.1f min: a kill every %.1f s, a page every %ld ms, a sample every %.0f s\n", minutos,
              entreMortes.count() / 1000.0, static_cast<long>(entrePaginas.count()),
              entreAmostras.count() / 1000.0);
  TContagem contagem;
  const auto inicio = Relogio::now();
  const auto fim = inicio + milliseconds(static_cast<long>(minutos * 60000));
  std::vector<TAmostra> amostras{FAmostra(pid, inicio)};
  PImprime(amostras.back(), contagem);
  std::thread matador(PMata, std::ref(instancias), entreMortes, fim, std::ref(contagem));
  std::thread paginas(PPaginas, static_cast<uint16_t>(porta.Numero()), entrePaginas, fim, std::ref(contagem));
  for (auto proxima = inicio + entreAmostras; proxima <= fim && sentrova.Rodando(); proxima += entreAmostras) {
    std::this_thread::sleep_until(proxima);
    amostras.push_back(FAmostra(pid, inicio));
    PImprime(amostras.back(), contagem);
  }
  matador.join();
  paginas.join();
  const bool vivo = sentrova.Rodando();

  // Growth after the warm-up: from the first sample at or after 10 minutes
  // (a sixth of a shorter run) to the last.
  const double aquecimento = std::min(10.0, minutos / 6);
  auto base = std::find_if(amostras.begin(), amostras.end(),
                           [&](const TAmostra& a) { return a.Minutos >= aquecimento - 1e-6; });
  int saida = vivo ? 0 : 1;
  if (base != amostras.end()) {
    const TAmostra& ultima = amostras.back();
    auto [tMin, tMax] = std::minmax_element(base, amostras.end(),
                                            [](const TAmostra& a, const TAmostra& b) { return a.Threads < b.Threads; });
    auto [dMin, dMax] = std::minmax_element(
        base, amostras.end(), [](const TAmostra& a, const TAmostra& b) { return a.Descritores < b.Descritores; });
    double horas = (ultima.Minutos - base->Minutos) / 60;
    double cresceu = (ultima.Rss - base->Rss) / 1024.0;
    std::printf("after %.1f min: RSS %+.2f MB over %.1f min (%+.2f MB/h; anon %+.2f MB, file %+.2f MB)\n",
                base->Minutos, cresceu, ultima.Minutos - base->Minutos, horas > 0 ? cresceu / horas : 0.0,
                (ultima.RssAnon - base->RssAnon) / 1024.0, (ultima.RssArquivo - base->RssArquivo) / 1024.0);
    std::printf("after %.1f min: threads %ld..%ld, descriptors %d..%d\n", base->Minutos, tMin->Threads,
                tMax->Threads, dMin->Descritores, dMax->Descritores);
  }
  std::printf("kills %d (not recovered within %lld s: %d; slowest recovery %.0f ms), pages %d (failed %d)\n",
              contagem.Mortes.load(), static_cast<long long>(LimiteRecuperacao.count() / 1000),
              contagem.NaoRecuperadas.load(), contagem.PiorRecuperacaoMs, contagem.Paginas.load(),
              contagem.PaginasFalhas.load());
  std::printf("Sentrova alive: %s\n", vivo ? "yes" : "NO");
  if (contagem.NaoRecuperadas > 0) saida = 1;
  sentrova.Sinaliza(SIGTERM);
  std::printf("exit status after SIGTERM: %d\n", sentrova.EsperaFim(std::chrono::seconds(60)));
  return saida;
}
