// A server that needs some seconds to listen after each start (a slow disk, a
// busy host: its start script waits before it runs the server), killed over
// and over under the real supervisor on a real message loop with its real
// 1000 ms timer; only the grace period is ticked down by hand.
//
// First the server's own start time is measured: the same slow start, made
// by the bench, from the start to its Services Manager answering. Then each
// cycle kills the supervised server and measures the time until it answers
// again (target: its own start time + 2 s), and counts the starts the
// supervisor made for it (target: one), also over 3 s more after it answers.
//
//   InicioLentoBench [--ciclos=N] [--atraso=S] [--prazo=S]   (default 5 cycles, 5 s to listen, PROBETIMEOUT 3)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medidas.h"
#include "bench/Montagem.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/ProcessoFilho.h"

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Every start of the instance's server waits `segundos` before the server runs.
void PRetardaInicio(const TInstanciaFirebird& fb, int segundos) {
  std::string script = FLeArquivo(fb.Programa());
  script.insert(script.find("FIREBIRD="), "sleep " + std::to_string(segundos) + "\n");
  PEscreveArquivo(fb.Programa(), script);
}

// The starts of the instance's server so far (its wrapper records each one).
size_t FInicios(const TInstanciaFirebird& fb) {
  std::string pids = FLeArquivo(fb.Diretorio() + "run/fbserver.pids");
  return static_cast<size_t>(std::count(pids.begin(), pids.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  const int ciclos = FArgumento(argc, argv, "--ciclos=", 5);
  const int atraso = FArgumento(argc, argv, "--atraso=", 5);
  const int prazoS = FArgumento(argc, argv, "--prazo=", 3);

  TDiretorioTemporario app;
  FCopiaPrograma("Parvex", app.Caminho());
  PConfiguraLog("InicioLentoBench", app.Caminho());

  // The server's own start time, made by the bench.
  double proprio = 0;
  {
    TInstanciaFirebird avulsa;
    PRetardaInicio(avulsa, atraso);
    const Relogio::time_point inicio = Relogio::now();
    avulsa.Inicia(seconds(60));
    proprio = FMs(Relogio::now() - inicio);
  }
  const double alvo = proprio + 2000;
  std::printf("atraso %d s, PROBETIMEOUT %d s; inicio proprio do servidor: %.1f ms; alvo %.1f ms\n", atraso, prazoS,
              proprio, alvo);

  int foraDoAlvo = 0, iniciosDemais = 0;
  double pior = 0;
  {
    TInstanciaFirebird a;
    PRetardaInicio(a, atraso);
    app.Escreve("Sentrova.ini", "[CONFIG]\r\nPROBETIMEOUT=" + std::to_string(prazoS) + "\r\n" +
                                    FSecaoInstancia("A", a));
    TLacoMensagens laco;
    auto gerenciador = std::make_unique<TDmGerenciadorFireBird>(app.Caminho());
    gerenciador->PInicializa();
    if (!a.AguardaServico(seconds(60))) {
      std::fprintf(stderr, "a instancia nao respondeu\n");
      return 1;
    }
    PPassaCarencia(*gerenciador);
    std::thread medicao([&] {
      for (int k = 0; k < ciclos; ++k) {
        std::this_thread::sleep_for(milliseconds(1500));
        const size_t antes = FInicios(a);
        const Relogio::time_point morte = Relogio::now();
        a.Mata();
        const bool respondeu = a.AguardaServico(seconds(60));
        const double resposta = FMs(Relogio::now() - morte);
        // A few ticks more: nothing ends the server that answers.
        std::this_thread::sleep_for(seconds(3));
        const size_t inicios = FInicios(a) - antes;
        if (!respondeu || resposta > alvo) ++foraDoAlvo;
        if (inicios != 1) ++iniciosDemais;
        pior = std::max(pior, respondeu ? resposta : 1e9);
        std::printf("ciclo %d: responde de novo em %8.1f ms%s, inicios %zu\n", k + 1, resposta,
                    respondeu ? "" : " (nao respondeu!)", inicios);
        std::fflush(stdout);
      }
      laco.Termina();
    });
    laco.Executa();
    medicao.join();
    gerenciador.reset();
  }
  std::printf("\nmorta -> responde de novo: pior %.1f ms (alvo %.1f ms; fora do alvo %d de %d); ciclos com mais "
              "de um inicio: %d\n",
              pior, alvo, foraDoAlvo, ciclos, iniciosDemais);
  PDestroiLog();
  return 0;
}
