// One server hung in a login while another is killed, with the status page
// polled every 0.5 s. Drives the real supervisor on a real message loop with
// its real 1000 ms timer, and the real status page over HTTP; only the grace
// period is ticked down by hand.
//
// Each cycle, at a random phase of the timer, the bench waits until a login
// to instance A is under way (a TCP connection to A's port is established:
// only the supervisor's probes and the page's make them), freezes A's server
// (SIGSTOP) right then, and kills B's server 100 ms later. Measured:
//   - freeze -> A answers again with a new server (target 2 x PROBETIMEOUT + 2 s);
//   - kill -> B answers again, against the same kill with nothing frozen
//     (the usual kill -> answer figure, measured first);
//   - every page request's latency over the whole run (target PROBETIMEOUT + 1 s).
// A freeze that finds the login already over (no connection to A any more
// right after the freeze) is counted apart; cycles go on until the number
// asked for landed inside a login.
//
//   LoginPresoBench [--ciclos=N] [--prazo=S] [--base=N]   (default 100 freezes inside a login, PROBETIMEOUT 3, 10 plain kills)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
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
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How often a bench polls for an instance's new server.
const milliseconds Sondagem(20);

// Whether an established TCP connection to `porta` (on this host) exists.
bool FConexaoAberta(int porta) {
  for (const char* arquivo : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream tabela(arquivo);
    std::string linha;
    std::getline(tabela, linha);
    while (std::getline(tabela, linha)) {
      std::istringstream campos(linha);
      std::string sl, local, remoto, estado;
      campos >> sl >> local >> remoto >> estado;
      const size_t p = remoto.rfind(':');
      if (estado == "01" && p != std::string::npos && std::stoi(remoto.substr(p + 1), nullptr, 16) == porta)
        return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int ciclos = FArgumento(argc, argv, "--ciclos=", 100);
  const int prazoS = FArgumento(argc, argv, "--prazo=", 3);
  const int base = FArgumento(argc, argv, "--base=", 10);
  const auto prazo = seconds(prazoS);
  const double alvoA = FMs(2 * prazo + seconds(2));
  const double alvoPagina = FMs(prazo + seconds(1));
  const auto limiteCiclo = 2 * prazo + seconds(2) + seconds(10);

  TDiretorioTemporario app;
  FCopiaPrograma("Parvex", app.Caminho());
  PConfiguraLog("LoginPresoBench", app.Caminho());
  std::vector<double> respostaA, respostaB, respostaBase, paginas;
  int foraDoLogin = 0, paginasSem200 = 0, mortosPeloBench = 0;
  {
    TInstanciaFirebird a, b;
    TPortaReservada portaPagina;
    std::string ini = "[CONFIG]\r\nAUTORECOVER=1\r\nPROBETIMEOUT=" + std::to_string(prazoS) +
                      "\r\nMANTAINANCEPORT=" + portaPagina.Texto() + "\r\n";
    ini += FSecaoInstancia("A", a) + FSecaoInstancia("B", b);
    app.Escreve("Sentrova.ini", ini);

    TLacoMensagens laco;
    auto gerenciador = FSupervisorPronto(app.Caminho(), {&a, &b});
    if (!gerenciador) return 1;
    auto web = std::make_unique<TDmGerenciadorWeb>();
    web->PInicializa(*gerenciador);
    const uint16_t porta = web->PortaLocal();
    std::printf("PROBETIMEOUT %d s, %d congelamentos, %d mortes de base\n", prazoS, ciclos, base);

    // The page, every 0.5 s, all along.
    std::atomic<bool> fimPaginas{false};
    std::mutex travaPaginas;
    std::thread poller([&] {
      while (!fimPaginas) {
        const Relogio::time_point pedido = Relogio::now();
        TRespostaBruta r = FEnviaBruto(porta, FMontaPedido("GET", "/"), seconds(60));
        {
          std::lock_guard<std::mutex> trava(travaPaginas);
          paginas.push_back(r.Conectou && !r.Expirou ? FMs(Relogio::now() - pedido) : -1);
          if (r.Bytes.rfind("HTTP/1.1 200", 0) != 0) ++paginasSem200;
        }
        std::this_thread::sleep_until(pedido + milliseconds(500));
      }
    });

    std::thread medicao([&] {
      std::mt19937 aleatorio(20261218);
      auto fFase = [&] {
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 999)(aleatorio)));
      };
      // A server that answers is judged from its next tick: wait for it.
      auto fAssenta = [] { std::this_thread::sleep_for(milliseconds(1500)); };
      for (int k = 0; k < base; ++k) {
        fFase();
        std::vector<pid_t> mortos = b.Servidores();
        Relogio::time_point morte = Relogio::now();
        for (pid_t p : mortos) kill(p, SIGKILL);
        double r = FAguardaNovoServidor(b, mortos, morte, limiteCiclo, Sondagem);
        respostaBase.push_back(r);
        std::printf("base %3d: B %8.1f ms\n", k + 1, r);
        std::fflush(stdout);
        fAssenta();
      }
      // Until `ciclos` freezes landed inside a login (at most twice as many).
      for (int k = 0; static_cast<int>(respostaA.size()) < ciclos && k < 2 * ciclos; ++k) {
        fFase();
        // Right when a login to A is under way.
        const Relogio::time_point espera = Relogio::now();
        while (!FConexaoAberta(a.NumeroPorta()) && Relogio::now() - espera < seconds(5)) {
        }
        std::vector<pid_t> congelados = a.Servidores();
        std::vector<pid_t> mortos = b.Servidores();
        Relogio::time_point congelamento = Relogio::now();
        for (pid_t p : congelados) kill(p, SIGSTOP);
        const bool noLogin = FConexaoAberta(a.NumeroPorta());
        if (!noLogin) ++foraDoLogin;
        std::this_thread::sleep_until(congelamento + milliseconds(100));
        Relogio::time_point morte = Relogio::now();
        for (pid_t p : mortos) kill(p, SIGKILL);
        double rb = -1;
        std::thread esperaB([&] { rb = FAguardaNovoServidor(b, mortos, morte, limiteCiclo, Sondagem); });
        double ra = FAguardaNovoServidor(a, congelados, congelamento, limiteCiclo, Sondagem);
        esperaB.join();
        if (ra < 0) {
          // Left frozen by the supervisor: ended here for the next cycle.
          ++mortosPeloBench;
          for (pid_t p : congelados) kill(p, SIGKILL);
          FAguardaNovoServidor(a, congelados, Relogio::now(), seconds(30), Sondagem);
        }
        if (noLogin) respostaA.push_back(ra);
        respostaB.push_back(rb);
        std::printf("ciclo %3d: A %8.1f ms%s  B %8.1f ms\n", k + 1, ra, noLogin ? "" : " (fora do login)", rb);
        std::fflush(stdout);
        fAssenta();
      }
      laco.Termina();
    });
    laco.Executa();
    medicao.join();
    fimPaginas = true;
    poller.join();
    web.reset();
    gerenciador.reset();
  }
  std::printf("\n");
  PLinha("congelada no login -> responde", respostaA, alvoA);
  const double usual = FPercentil(respostaBase, 1);
  PLinha("morta (sem congelada) -> responde", respostaBase, usual);
  PLinha("morta com congelada -> responde", respostaB, usual);
  PLinha("pagina de status (a cada 0,5 s)", paginas, alvoPagina);
  std::printf("congelamentos fora de um login: %d; mortos pelo bench: %d; paginas sem 200: %d\n", foraDoLogin,
              mortosPeloBench, paginasSem200);
  PDestroiLog();
  return 0;
}
