// How long a stop takes after a burst of operator commands.
//
// The real service program runs with two isolated instances. Once both
// answer, the measuring thread sends it a thousand alternating SIGUSR2 and
// SIGUSR1 (disable, enable) as fast as kill allows, then SIGTERM, and times
// SIGTERM to the program's exit. After the exit it looks for what is left:
// servers of either instance, and Parvex runs of the program's directory.
// Each round starts a fresh program; the rounds run at STOPTIMEOUT 1 and at
// the default 20, with the signals sent back to back and spread over about a
// second (1 ms apart, so that commands are carried out meanwhile and the
// stop finds one under way). Commands counted are those the log shows
// carried out ("Requisitada ..."), over the whole round.
//
//   RajadaSinaisBench [--rodadas=N] [--sinais=N]     (defaults 5 and 1000)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medidas.h"
#include "bench/Montagem.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {
using Relogio = std::chrono::steady_clock;
using std::chrono::seconds;

// Processes whose command line's first word is `programa`.
int FProcessosDoPrograma(const std::string& programa) {
  int n = 0;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
    const std::string nome = entrada.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream arquivo(entrada.path() / "cmdline");
    std::string primeira;
    if (std::getline(arquivo, primeira, '\0') && primeira == programa) ++n;
  }
  return n;
}

struct TRodada {
  double ParadaS = -1;  // SIGTERM -> exit
  int Status = -1;
  size_t Servidores = 0;  // left running after the exit
  int Parvex = 0;
  long Comandos = 0;
};

TRodada FRodada(int limiteParada, int sinais, std::chrono::microseconds intervalo) {
  TRodada r;
  TInstanciaFirebird a, b;
  TDiretorioTemporario dir;
  TPortaReservada pagina;
  const std::string programa = FCopiaProgramas(dir.Caminho());
  std::string ini = "[CONFIG]\r\nAUTORECOVER=0\r\nSTOPTIMEOUT=" + std::to_string(limiteParada) +
                    "\r\nMANTAINANCEPORT=" + pagina.Texto() + "\r\n";
  ini += FSecaoInstancia("A", a) + FSecaoInstancia("B", b);
  dir.Escreve("Sentrova.ini", ini);
  auto mensagens = [&] { return FMensagensLog(FLeArquivo(FArquivoLogDeHoje(dir.Caminho(), "Sentrova"))); };
  TProcessoFilho servico({programa}, dir.Caminho());
  if (!a.AguardaServico(seconds(30)) || !b.AguardaServico(seconds(30)) ||
      !FEsperaAte([&] {
        auto m = mensagens();
        return std::find(m.begin(), m.end(), "Serviço inicializado.") != m.end();
      }, seconds(30))) {
    std::fprintf(stderr, "the service did not start: %s\n", servico.Erros().c_str());
    return r;
  }
  for (int i = 0; i < sinais; ++i) {
    kill(servico.Pid(), i % 2 == 0 ? SIGUSR2 : SIGUSR1);
    if (intervalo.count() > 0) std::this_thread::sleep_for(intervalo);
  }
  const auto inicio = Relogio::now();
  kill(servico.Pid(), SIGTERM);
  r.Status = servico.EsperaFim(seconds(limiteParada) + seconds(600));
  r.ParadaS = std::chrono::duration<double>(Relogio::now() - inicio).count();
  r.Servidores = a.Servidores().size() + b.Servidores().size();
  r.Parvex = FProcessosDoPrograma(dir.Caminho() + "Parvex");
  for (const std::string& m : mensagens())
    if (m == "Requisitada habilitação dos bancos" || m == "Requisitada desabilitação dos bancos") ++r.Comandos;
  return r;
}
}  // namespace

int main(int argc, char** argv) {
  const int rodadas = FArgumento(argc, argv, "--rodadas=", 5);
  const int sinais = FArgumento(argc, argv, "--sinais=", 1000);
  bool dentro = true;
  for (auto [limite, intervalo] : {std::pair{1, 0}, {1, 1000}, {20, 0}, {20, 1000}}) {
    std::printf("\nSTOPTIMEOUT=%d s, %d alternating SIGUSR2/SIGUSR1 %s then SIGTERM; target: exit within %d s\n",
                limite, sinais, intervalo ? "1 ms apart" : "back to back", limite + 10);
    std::printf("%-6s %12s %7s %10s %7s %9s\n", "rodada", "parada_s", "status", "servidores", "parvex", "comandos");
    double pior = 0;
    for (int i = 1; i <= rodadas; ++i) {
      TRodada r = FRodada(limite, sinais, std::chrono::microseconds(intervalo));
      std::printf("%-6d %12.2f %7d %10zu %7d %9ld\n", i, r.ParadaS, r.Status, r.Servidores, r.Parvex, r.Comandos);
      std::fflush(stdout);
      pior = std::max(pior, r.ParadaS);
      if (r.ParadaS < 0 || r.ParadaS > limite + 10 || r.Status != 0 || r.Servidores != 0 || r.Parvex != 0)
        dentro = false;
    }
    std::printf("worst: %.2f s (target %d s)\n", pior, limite + 10);
  }
  std::printf("\n%s\n", dentro ? "every round within STOPTIMEOUT + 10 s, nothing left running"
                                : "SOME ROUND MISSED THE TARGET");
  return dentro ? 0 : 1;
}
