// The footprint of the real Sentrova program watching 4 live instances, and
// what 2,000 idle connections to its status page cost it. A small main, run
// by hand:
//
//   build/bin/PegadaServicoBench [segundos-ate-o-watchdog [programa]]
//
// `programa` measures another build of Sentrova (an earlier one, side by
// side); Parvex is always this build's.
//
// Sentrova runs as systemd would run it, with a descriptor limit of 1024,
// and starts the 4 instances itself. Printed, for Sentrova's own process:
//  - after start (the instances answer, no page asked yet);
//  - with the watchdog running (after its 60-second grace period; pass 0
//    to skip the wait) and one page served;
//  - with 2,000 idle connections open, and how long the page then takes.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FuncKelo.h"
#include "tests/support/ArvoreProcessos.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {

int FDescritores(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

void PImprime(const char* momento, pid_t pid) {
  std::printf("%-44s RSS %6.1f MB  peak %6.1f MB  threads %3ld  descriptors %4d\n", momento,
              FCampoStatus(pid, "VmRSS") / 1024.0, FCampoStatus(pid, "VmHWM") / 1024.0,
              FCampoStatus(pid, "Threads"), FDescritores(pid));
  std::fflush(stdout);
}

double FMsPagina(uint16_t porta, bool& completa) {
  auto inicio = std::chrono::steady_clock::now();
  TRespostaBruta r = FEnviaBruto(porta, FMontaPedido("GET", "/"), std::chrono::seconds(30));
  completa = r.Bytes.rfind("HTTP/1.1 200 OK", 0) == 0 && r.Bytes.find("</body></html>") != std::string::npos;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int espera = argc > 1 ? std::atoi(argv[1]) : 65;
  rlimit limite{};
  getrlimit(RLIMIT_NOFILE, &limite);
  limite.rlim_cur = std::min<rlim_t>(limite.rlim_max, 16384);
  setrlimit(RLIMIT_NOFILE, &limite);

  std::vector<std::unique_ptr<TInstanciaFirebird>> instancias;
  for (int i = 0; i < 4; ++i) instancias.push_back(std::make_unique<TInstanciaFirebird>());
  TDiretorioTemporario dir;
  TPortaReservada porta;
  std::string programa = FCopiaPrograma("Sentrova", dir.Caminho());
  if (argc > 2) {
    std::filesystem::copy_file(argv[2], programa, std::filesystem::copy_options::overwrite_existing);
    std::printf("measuring %s\n", argv[2]);
  }
  FCopiaPrograma("Parvex", dir.Caminho());
  std::string ini = "[CONFIG]\r\nMANTAINANCEPORT=" + porta.Texto() + "\r\n";
  for (size_t i = 0; i < instancias.size(); ++i) {
    const TInstanciaFirebird& fb = *instancias[i];
    ini += "[FB_" + std::to_string(i) + "]\r\nPATH=" + fb.Diretorio() + "\r\nURL=" + fb.Host() + "\r\nPORT=" +
           fb.Porta() + "\r\nUSER_NAME=" + FEncriptaString(fb.Usuario()) + "\r\nPASSWORD=" +
           FEncriptaString(fb.Senha()) + "\r\n";
  }
  dir.Escreve("Sentrova.ini", ini);
  int saida = 0;
  {
    TProcessoFilho sentrova({"/usr/bin/prlimit", "--nofile=1024:1024", programa}, dir.Caminho());
    for (auto& fb : instancias)
      if (!fb->AguardaServico(std::chrono::seconds(30))) {
        std::fprintf(stderr, "an instance did not answer\n%s\n", sentrova.Erros().c_str());
        return 1;
      }
    FAguardaPorta(porta.Numero(), true, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const pid_t pid = sentrova.Pid();
    const auto portaPagina = static_cast<uint16_t>(porta.Numero());
    PImprime("started, 4 instances answering:", pid);
    if (espera > 0) {
      std::printf("waiting %d s for the watchdog's grace period...\n", espera);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(espera));
    }
    bool completa = false;
    double ms = FMsPagina(portaPagina, completa);
    std::printf("page: %.1f ms%s\n", ms, completa ? "" : " (INCOMPLETE)");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    PImprime(espera > 0 ? "watchdog running, after one page:" : "after one page:", pid);

    {
      TConexoesOciosas ociosas(portaPagina, 2000);
      std::printf("idle connections open: %d\n", ociosas.Conectadas());
      std::this_thread::sleep_for(std::chrono::seconds(1));
      PImprime("with 2,000 idle connections open:", pid);
      ms = FMsPagina(portaPagina, completa);
      std::printf("page with 2,000 idle connections open: %.1f ms%s\n", ms, completa ? "" : " (INCOMPLETE)");
      PImprime("after that page:", pid);
      if (!completa || ms > 2000) saida = 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PImprime("idle connections closed by the client:", pid);
    std::printf("alive: %s\n", sentrova.Rodando() ? "yes" : "NO");
    sentrova.Sinaliza(SIGTERM);
    std::printf("exit status after SIGTERM: %d\n", sentrova.EsperaFim(std::chrono::seconds(30)));
  }
  return saida;
}
