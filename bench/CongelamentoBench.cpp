// Two supervised instances under the faults of a database host: one server
// frozen (SIGSTOP) after the grace period while the other is killed. Drives
// the real supervisor, on a real message loop with its real 1000 ms timer,
// and the real status page over HTTP; only the grace period is ticked down
// by hand.
//
// Each cycle, at a random phase of the timer: instance A's servers are
// frozen, instance B's killed 100 ms later, and a status page request is sent
// 500 ms after the freeze. Measured per cycle:
//   - freeze -> A answers again (a new server; needs the frozen one ended);
//   - kill -> B answers again;
//   - the page request's latency.
// A frozen server the supervisor leaves in place is killed by the bench
// once the cycle's limit has passed, so that the next cycle starts from two
// live instances. After every cycle the process's threads, descriptors,
// child processes and resident memory are counted. At the end the stop is
// timed as Sentrova runs it after SIGTERM: the loop ends, the page module and
// the supervisor are destroyed (its teardown stops every instance); then the
// wait until no server of either instance is left.
//
//   CongelamentoBench [--ciclos=N] [--prazo=S]    (default 200 cycles, PROBETIMEOUT 3)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medidas.h"
#include "bench/Montagem.h"
#include "common/ConexaoServicos.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "tests/support/ArvoreProcessos.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct TRecursos {
  int Threads = 0, Descritores = 0, Filhos = 0;
  long RssKb = 0;
};

int FContaEntradas(const char* diretorio) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(diretorio)) {
    (void)e;
    ++n;
  }
  return n;
}

TRecursos FRecursos() {
  TRecursos r;
  r.Threads = FContaEntradas("/proc/self/task");
  r.Descritores = FContaEntradas("/proc/self/fd");
  r.Filhos = static_cast<int>(FFilhosDe(getpid()).size());
  std::ifstream status("/proc/self/status");
  for (std::string linha; std::getline(status, linha);)
    if (linha.rfind("VmRSS:", 0) == 0) r.RssKb = std::atol(linha.c_str() + 6);
  return r;
}

struct TCiclo {
  double RespostaA = -1;   // freeze -> A answers again, ms (-1: not within the limit)
  double RespostaB = -1;   // kill -> B answers again, ms
  double Pagina = -1;      // page request latency, ms (-1: no answer)
  bool PaginaOk = false;   // HTTP 200
  bool MortoPeloBench = false;
  TRecursos Recursos;
};

// How often a bench polls for an instance's new server.
const milliseconds Sondagem(50);

}  // namespace

int main(int argc, char** argv) {
  const int ciclos = FArgumento(argc, argv, "--ciclos=", 200);
  const int prazoS = FArgumento(argc, argv, "--prazo=", 3);
  const auto prazo = seconds(prazoS);
  const double alvoA = FMs(2 * prazo + seconds(2));
  const double alvoB = 2000;
  const double alvoPagina = FMs(prazo + seconds(2));
  const auto limiteCiclo = 2 * prazo + seconds(2) + seconds(5);

  TDiretorioTemporario app;
  FCopiaPrograma("Parvex", app.Caminho());
  PConfiguraLog("CongelamentoBench", app.Caminho());
  std::vector<TCiclo> medidas;
  double tempoParada = -1, tempoSemServidores = -1;
  size_t restantes = 0;
  {
    TInstanciaFirebird a, b;
    TPortaReservada portaPagina;
    std::string ini = "[CONFIG]\r\nAUTORECOVER=1\r\nPROBETIMEOUT=" + std::to_string(prazoS) +
                      "\r\nMANTAINANCEPORT=" + portaPagina.Texto() + "\r\n";
    ini += FSecaoInstancia("A", a) + FSecaoInstancia("B", b);
    app.Escreve("Sentrova.ini", ini);

    TLacoMensagens laco;
    std::atomic<int> errosPassagem{0};
    laco.SetTratadorErro([&](const std::exception&) { ++errosPassagem; });
    auto gerenciador = FSupervisorPronto(app.Caminho(), {&a, &b});
    if (!gerenciador) return 1;
    auto web = std::make_unique<TDmGerenciadorWeb>();
    web->PInicializa(*gerenciador);
    const uint16_t porta = web->PortaLocal();
    TRecursos inicio = FRecursos();
    std::printf("PROBETIMEOUT %d s, %d ciclos; inicio: threads %d, descritores %d, filhos %d, RSS %ld kB\n", prazoS,
                ciclos, inicio.Threads, inicio.Descritores, inicio.Filhos, inicio.RssKb);

    std::thread medicao([&] {
      std::mt19937 aleatorio(20261217);
      for (int k = 0; k < ciclos; ++k) {
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 999)(aleatorio)));
        TCiclo c;
        std::vector<pid_t> congelados = a.Servidores();
        std::vector<pid_t> mortos = b.Servidores();
        Relogio::time_point congelamento = Relogio::now();
        for (pid_t p : congelados) kill(p, SIGSTOP);
        std::this_thread::sleep_for(milliseconds(100));
        Relogio::time_point morte = Relogio::now();
        for (pid_t p : mortos) kill(p, SIGKILL);
        std::thread pagina([&] {
          std::this_thread::sleep_until(congelamento + milliseconds(500));
          Relogio::time_point pedido = Relogio::now();
          TRespostaBruta r = FEnviaBruto(porta, FMontaPedido("GET", "/"), seconds(60));
          if (r.Conectou && !r.Expirou) c.Pagina = FMs(Relogio::now() - pedido);
          c.PaginaOk = r.Bytes.rfind("HTTP/1.1 200", 0) == 0;
        });
        std::thread respostaB([&] { c.RespostaB = FAguardaNovoServidor(b, mortos, morte, limiteCiclo, Sondagem); });
        c.RespostaA = FAguardaNovoServidor(a, congelados, congelamento, limiteCiclo, Sondagem);
        respostaB.join();
        pagina.join();
        if (c.RespostaA < 0) {
          // Left frozen by the supervisor: ended here so that the next cycle
          // starts from two live instances.
          c.MortoPeloBench = true;
          for (pid_t p : congelados) kill(p, SIGKILL);
          FAguardaNovoServidor(a, congelados, Relogio::now(), seconds(30), Sondagem);
        }
        if (c.RespostaB < 0) FAguardaNovoServidor(b, mortos, Relogio::now(), seconds(30), Sondagem);
        c.Recursos = FRecursos();
        std::printf("ciclo %3d: A %8.1f ms%s  B %8.1f ms  pagina %8.1f ms%s  threads %d descritores %d filhos %d "
                    "RSS %ld kB\n",
                    k + 1, c.RespostaA, c.MortoPeloBench ? " (morto pelo bench)" : "", c.RespostaB, c.Pagina,
                    c.PaginaOk ? "" : " (sem 200)", c.Recursos.Threads, c.Recursos.Descritores, c.Recursos.Filhos,
                    c.Recursos.RssKb);
        std::fflush(stdout);
        medidas.push_back(c);
      }
      laco.Termina();
    });
    laco.Executa();
    medicao.join();

    // The stop, as Sentrova runs it once SIGTERM has ended its loop.
    Relogio::time_point parada = Relogio::now();
    web.reset();
    gerenciador.reset();
    tempoParada = FMs(Relogio::now() - parada);
    for (;;) {
      restantes = a.Servidores().size() + b.Servidores().size();
      if (restantes == 0 || Relogio::now() - parada > seconds(60)) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (restantes == 0) tempoSemServidores = FMs(Relogio::now() - parada);
    std::printf("passagens interrompidas por erro: %d\n", errosPassagem.load());

    std::vector<double> ra, rb, pg;
    for (const TCiclo& c : medidas) {
      ra.push_back(c.RespostaA);
      rb.push_back(c.RespostaB);
      pg.push_back(c.Pagina);
    }
    std::printf("\n");
    PLinha("congelada -> responde de novo", ra, alvoA);
    PLinha("morta -> responde de novo", rb, alvoB);
    PLinha("pagina de status", pg, alvoPagina);
    int semOk = static_cast<int>(std::count_if(medidas.begin(), medidas.end(), [](auto& c) { return !c.PaginaOk; }));
    std::printf("paginas sem 200: %d\n", semOk);
    std::printf("parada (fim do laco -> modulos destruidos): %.1f ms; ate nenhum servidor: %.1f ms (alvo %.0f ms)%s\n",
                tempoParada, tempoSemServidores, FMs(prazo + seconds(10)),
                restantes ? " -- servidores restantes!" : "");
    if (!medidas.empty()) {
      const TRecursos& fim = medidas.back().Recursos;
      const TRecursos& primeiro = medidas.front().Recursos;
      std::printf("recursos apos o 1o ciclo: threads %d, descritores %d, filhos %d, RSS %ld kB\n", primeiro.Threads,
                  primeiro.Descritores, primeiro.Filhos, primeiro.RssKb);
      std::printf("recursos apos o ultimo:   threads %d, descritores %d, filhos %d, RSS %ld kB\n", fim.Threads,
                  fim.Descritores, fim.Filhos, fim.RssKb);
    }
  }
  PDestroiLog();
  return 0;
}
