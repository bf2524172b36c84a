// What the real Sentrova program costs while nothing happens: N live
// instances (64 by default), after the watchdog's 60-second grace period,
// for a window of seconds. Printed: the CPU time of Sentrova's process
// (user + system, from /proc/<pid>/stat) per second of the window, as a share
// of one core; its threads; and how often each instance was attached, counted
// from the kernel's own record of the TCP connections to the instance's port:
// every Services Manager attach is a connection of its own, and each closed
// one stays in TIME_WAIT for a minute, so the connections seen entering
// TIME_WAIT during the window (sampled every 200 ms, each counted once) are
// the attaches made. A small main, run by hand:
//
//   build/bin/RepousoBench [instancias [segundos [programa]]]
//
// `programa` measures another build of Sentrova (Parvex is this build's).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/Medidas.h"
#include "bench/Montagem.h"
#include "tests/support/ArvoreProcessos.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {
using Relogio = std::chrono::steady_clock;

// A TCP connection by its two ports.
using TConexaoTcp = std::tuple<int, int>;

// The connections in TIME_WAIT that have `portas` at one end, by that port.
void PColetaTimeWait(const std::set<int>& portas, std::map<int, std::set<TConexaoTcp>>& vistas) {
  for (const char* tabela : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream arquivo(tabela);
    std::string linha;
    std::getline(arquivo, linha);  // header
    while (std::getline(arquivo, linha)) {
      std::istringstream campos(linha);
      std::string indice, local, remoto, estado;
      if (!(campos >> indice >> local >> remoto >> estado) || estado != "06") continue;
      int portaLocal = std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
      int portaRemota = std::stoi(remoto.substr(remoto.rfind(':') + 1), nullptr, 16);
      // Both ends of a loopback connection are listed; each is keyed by
      // (server port, client port) so that it counts once.
      if (portas.count(portaLocal)) vistas[portaLocal].insert({portaLocal, portaRemota});
      if (portas.count(portaRemota)) vistas[portaRemota].insert({portaRemota, portaLocal});
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  const int numInstancias = argc > 1 ? std::atoi(argv[1]) : 64;
  const int segundos = argc > 2 ? std::atoi(argv[2]) : 60;
  PElevaLimiteArquivos();

  std::printf("making %d instances...\n", numInstancias);
  std::fflush(stdout);
  std::vector<std::unique_ptr<TInstanciaFirebird>> instancias(numInstancias);
  {
    std::vector<std::thread> criadores;
    const int porCriador = (numInstancias + 7) / 8;
    for (int c = 0; c * porCriador < numInstancias; ++c)
      criadores.emplace_back([&, c] {
        for (int i = c * porCriador; i < std::min(numInstancias, (c + 1) * porCriador); ++i)
          instancias[i] = std::make_unique<TInstanciaFirebird>();
      });
    for (auto& t : criadores) t.join();
  }
  TDiretorioTemporario dir;
  TPortaReservada porta;
  const std::string programa = FCopiaProgramas(dir.Caminho(), argc > 3 ? argv[3] : nullptr);
  dir.Escreve("Sentrova.ini", FIniInstancias("MAXCONNECTIONS=256\r\n", porta, instancias));
  std::set<int> portas;
  for (const auto& fb : instancias) portas.insert(fb->NumeroPorta());

  TProcessoFilho sentrova({"/usr/bin/prlimit", "--nofile=4096:4096", programa}, dir.Caminho());
  if (!FInstanciasRespondem(instancias, sentrova, std::chrono::seconds(60))) return 1;
  const pid_t pid = sentrova.Pid();
  std::printf("all %d answer; waiting 70 s for the watchdog's grace period...\n", numInstancias);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(70));

  // Connections already in TIME_WAIT at the start are not the window's.
  std::map<int, std::set<TConexaoTcp>> antes, vistas;
  PColetaTimeWait(portas, antes);
  const double cpuInicio = FSegundosCpu(pid);
  const auto inicio = Relogio::now();
  const auto fim = inicio + std::chrono::seconds(segundos);
  long threadsMin = FCampoStatus(pid, "Threads"), threadsMax = threadsMin;
  while (Relogio::now() < fim) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PColetaTimeWait(portas, vistas);
    long threads = FCampoStatus(pid, "Threads");
    threadsMin = std::min(threadsMin, threads);
    threadsMax = std::max(threadsMax, threads);
  }
  const double cpu = FSegundosCpu(pid) - cpuInicio;
  const double janela = std::chrono::duration<double>(Relogio::now() - inicio).count();

  std::vector<double> porSegundo;
  for (int p : portas) {
    size_t novas = 0;
    for (const TConexaoTcp& c : vistas[p]) novas += antes[p].count(c) == 0;
    porSegundo.push_back(static_cast<double>(novas) / janela);
  }
  std::sort(porSegundo.begin(), porSegundo.end());
  std::printf("%d instances at rest, %.1f s: Sentrova CPU %.1f %% of one core (%.1f ms/s, %.2f ms/s per instance)\n",
              numInstancias, janela, 100 * cpu / janela, 1000 * cpu / janela, 1000 * cpu / janela / numInstancias);
  std::printf("attaches per instance per second: min %.2f  median %.2f  max %.2f\n", porSegundo.front(),
              porSegundo[porSegundo.size() / 2], porSegundo.back());
  std::printf("threads %ld..%ld, RSS %.1f MB\n", threadsMin, threadsMax, FCampoStatus(pid, "VmRSS") / 1024.0);
  std::printf("Sentrova alive: %s\n", sentrova.Rodando() ? "yes" : "NO");
  sentrova.Sinaliza(SIGTERM);
  std::printf("exit status after SIGTERM: %d\n", sentrova.EsperaFim(std::chrono::seconds(120)));
  return 0;
}
