// How fast the watchdog brings a killed instance back, and what one check
// pass costs.
//
// Four isolated instances are started and watched by the real supervisor on
// a real message loop with its real 1000 ms timer; only the grace period is
// ticked down by hand. A measuring thread then kills one instance at a time
// with SIGKILL, at a random moment of the timer's phase, and attaches to its
// Services Manager every 10 ms until it answers. Each recovery is split at
// the moment the server program is started again (its wrapper appends its
// pid to run/fbserver.pids): the wait for the check pass that notices the
// death, and the server's own start. For comparison, the server's start on
// its own is measured too: the server program started directly, as the
// supervisor starts it, while no tick runs. Then the same kills again while
// 32 clients ask for the status page of the same supervisor without a pause
// (after a second of that load, so that the clients' first connections are
// not what is measured); between those kills, the server's own start is
// measured again under the same load, on a fifth instance that the
// supervisor does not watch.
//
// Measured with Google Benchmark first: one check pass over the four live
// instances (a tick with the grace at 0), and the probe of a stopped instance
// (ten refused attaches; the first failure of a kind is logged at ALERTA
// with its stack text, its repeats only counted), which
// is what a pass adds for each dead instance. The first probe of a stopped
// instance in the process is timed on its own (after a first attach, which
// has a cost of its own): it writes the first error logged with a stack, and
// resolving stacks loads the program's debug information.
//
//   RecuperacaoBench [--mortes=N] [benchmark flags]     (N kills, default 20)
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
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
#include "service/InformacoesBanco.h"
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
constexpr int ClientesPagina = 32;
constexpr milliseconds IntervaloConsulta(10);
constexpr milliseconds LimiteRecuperacao(30000);

struct TRecuperacao {
  int Instancia = 0;
  double AteInicio = -1;   // kill -> server program started again, ms
  double AteResposta = -1; // kill -> Services Manager answers, ms
  int Inicios = 0;         // server starts seen meanwhile
  int ErrosPassagem = 0;   // check passes that raised meanwhile
};

size_t FLinhasArquivo(const std::string& caminho) {
  std::ifstream arquivo(caminho);
  size_t linhas = 0;
  for (std::string linha; std::getline(arquivo, linha);) ++linhas;
  return linhas;
}

bool FProcessoTerminou(pid_t pid) {
  TEstadoProcesso estado;
  return !FEstadoProcesso(pid, estado) || estado.Estado == 'Z' || estado.Estado == 'X';
}

// Kills every server of the instance and waits until they are gone: until a
// process has ended, its listening socket may still take an attach.
Relogio::time_point FMata(TInstanciaFirebird& fb) {
  std::vector<pid_t> servidores = fb.Servidores();
  Relogio::time_point morte = Relogio::now();
  for (pid_t pid : servidores) kill(pid, SIGKILL);
  for (pid_t pid : servidores)
    while (!FProcessoTerminou(pid)) std::this_thread::sleep_for(milliseconds(1));
  return morte;
}

TConexaoServicos& FConexao(std::unique_ptr<TConexaoServicos>& conexao, const TInstanciaFirebird& fb) {
  conexao = std::make_unique<TConexaoServicos>();
  conexao->SetServidor(fb.Servidor());
  conexao->SetUsuario(fb.Usuario());
  conexao->SetSenha(fb.Senha());
  return *conexao;
}

// The server's own start, without the watchdog: the server program started
// here as the supervisor starts it, and polled as below. `AteInicio` is the
// wrapper's work before it runs the server (a fixture's cost: on Windows the
// server program is started directly).
TRecuperacao FPartidaDireta(TInstanciaFirebird& fb, int i) {
  std::unique_ptr<TConexaoServicos> dono;
  TConexaoServicos& conexao = FConexao(dono, fb);
  FMata(fb);
  std::string pids = fb.Diretorio() + "run/fbserver.pids";
  size_t iniciosAntes = FLinhasArquivo(pids);
  TRecuperacao r;
  r.Instancia = i;
  Relogio::time_point partida = Relogio::now();
  TDmGerenciadorFireBird::PProgramRunWait("\"" + fb.Programa() + "\" -a -p " + fb.Porta(), fb.Diretorio(), false);
  for (;;) {
    Relogio::time_point agora = Relogio::now();
    if (r.AteInicio < 0 && FLinhasArquivo(pids) > iniciosAntes) r.AteInicio = FMs(agora - partida);
    if (FServicoResponde(conexao)) {
      r.AteResposta = FMs(Relogio::now() - partida);
      break;
    }
    if (agora - partida > LimiteRecuperacao) break;
    std::this_thread::sleep_for(IntervaloConsulta);
  }
  r.Inicios = static_cast<int>(FLinhasArquivo(pids) - iniciosAntes);
  return r;
}

class TMedidor {
public:
  TMedidor(std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias, std::atomic<int>& errosPassagem)
      : instancias_(instancias), errosPassagem_(errosPassagem) {}

  // Kills instance `i`, waits until it answers again and says how long it took.
  TRecuperacao FMede(int i, std::mt19937& aleatorio) {
    TInstanciaFirebird& fb = *instancias_[static_cast<size_t>(i)];
    std::unique_ptr<TConexaoServicos> dono;
    TConexaoServicos& conexao = FConexao(dono, fb);
    // A random phase of the 1000 ms timer.
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 999)(aleatorio)));

    TRecuperacao r;
    r.Instancia = i;
    std::string pids = fb.Diretorio() + "run/fbserver.pids";
    size_t iniciosAntes = FLinhasArquivo(pids);
    int errosAntes = errosPassagem_.load();
    Relogio::time_point morte = FMata(fb);

    for (;;) {
      Relogio::time_point agora = Relogio::now();
      if (r.AteInicio < 0 && FLinhasArquivo(pids) > iniciosAntes) r.AteInicio = FMs(agora - morte);
      if (FServicoResponde(conexao)) {
        r.AteResposta = FMs(Relogio::now() - morte);
        break;
      }
      if (agora - morte > LimiteRecuperacao) break;
      std::this_thread::sleep_for(IntervaloConsulta);
    }
    r.Inicios = static_cast<int>(FLinhasArquivo(pids) - iniciosAntes);
    r.ErrosPassagem = errosPassagem_.load() - errosAntes;
    return r;
  }

private:
  std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias_;
  std::atomic<int>& errosPassagem_;
};

void PRelata(const char* titulo, const char* origem, const std::vector<TRecuperacao>& medidas) {
  std::printf("\n%s\n%-5s %-9s %14s %14s %14s %7s %7s\n", titulo, "n", "instancia", "ate_inicio_ms",
              "inicio_resp_ms", "total_ms", "inicios", "erros");
  std::vector<double> inicio, servidor, total;
  int falhas = 0;
  for (size_t k = 0; k < medidas.size(); ++k) {
    const TRecuperacao& r = medidas[k];
    std::printf("%-5zu %-9d %14.1f %14.1f %14.1f %7d %7d\n", k + 1, r.Instancia, r.AteInicio,
                r.AteResposta >= 0 && r.AteInicio >= 0 ? r.AteResposta - r.AteInicio : -1.0, r.AteResposta,
                r.Inicios, r.ErrosPassagem);
    if (r.AteResposta < 0) {
      ++falhas;
      continue;
    }
    total.push_back(r.AteResposta);
    if (r.AteInicio >= 0) {
      inicio.push_back(r.AteInicio);
      servidor.push_back(r.AteResposta - r.AteInicio);
    }
  }
  auto linha = [](const std::string& nome, const std::vector<double>& v) {
    std::printf("%-30s min %7.1f  mediana %7.1f  p90 %7.1f  pior %7.1f ms\n", nome.c_str(), FPercentil(v, 0),
                FPercentil(v, 0.5), FPercentil(v, 0.9), FPercentil(v, 1));
  };
  linha(std::string(origem) + " -> servidor iniciado", inicio);
  linha("servidor iniciado -> resposta", servidor);
  linha(std::string(origem) + " -> resposta", total);
  if (falhas > 0) std::printf("%d instancia(s) nao voltaram em %lld ms\n", falhas, static_cast<long long>(LimiteRecuperacao.count()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int mortes = FArgumento(argc, argv, "--mortes=", 20);

  TDiretorioTemporario app;
  FCopiaPrograma("Parvex", app.Caminho());
  PConfiguraLog("RecuperacaoBench", app.Caminho());
  std::vector<TRecuperacao> medidas;
  {
    std::vector<std::unique_ptr<TInstanciaFirebird>> instancias;
    TPortaReservada portaPagina;
    for (int i = 0; i < NumInstancias; ++i) instancias.push_back(std::make_unique<TInstanciaFirebird>());
    app.Escreve("Sentrova.ini", FIniInstancias("AUTORECOVER=1\r\n", portaPagina, instancias));

    // The supervisor's timer belongs to the loop of this thread.
    TLacoMensagens laco;
    std::atomic<int> errosPassagem{0};
    std::mutex travaErros;
    std::vector<std::string> mensagensErro;
    laco.SetTratadorErro([&](const std::exception& e) {
      ++errosPassagem;
      std::lock_guard<std::mutex> trava(travaErros);
      mensagensErro.emplace_back(e.what());
    });
    auto gerenciador = FSupervisorPronto(app.Caminho(), instancias);
    if (!gerenciador) return 1;

    TInstanciaFirebird avulsa;  // not in Sentrova.ini: the start under load
    TInstanciaFirebird parada;  // never started: its port refuses
    const TCopiaRegistro registroParada{"P", "", parada.Host(), parada.Porta(), parada.Usuario(), parada.Senha()};
    TSondaInstancia sondaParada("P", gerenciador.get());
    TConexaoServicos conexaoParada;
    auto fParadaAtiva = [&] {
      return sondaParada.FSonda(conexaoParada, registroParada, gerenciador->PrazoSonda(), 10, false) ==
             TResultadoSonda::Ativo;
    };
    {
      // The client library's first attach in the process has its own cost;
      // take it first, so that the next figure is the first stack text's.
      std::unique_ptr<TConexaoServicos> dono;
      Relogio::time_point antes = Relogio::now();
      bool respondeu = FServicoResponde(FConexao(dono, *instancias[0]));
      std::printf("primeiro attach do processo (instancia viva): %.1f ms%s\n", FMs(Relogio::now() - antes),
                  respondeu ? "" : " (falhou!)");
    }
    for (const char* qual : {"primeira", "segunda"}) {
      Relogio::time_point antes = Relogio::now();
      bool ativa = fParadaAtiva();
      std::printf("%s sondagem de instancia parada (10 tentativas): %.1f ms%s\n", qual,
                  FMs(Relogio::now() - antes), ativa ? " (respondeu!)" : "");
    }

    benchmark::RegisterBenchmark("PVerificaBancos/4_instancias_vivas",
                                 [&](benchmark::State& estado) {
                                   for (auto _ : estado) {
                                     gerenciador->tmrVerificaTimer();
                                     gerenciador->FAguardaSondas(std::chrono::seconds(60));
                                   }
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FSonda/instancia_parada_10_tentativas",
                                 [&](benchmark::State& estado) {
                                   for (auto _ : estado) benchmark::DoNotOptimize(fParadaAtiva());
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();

    // The server's own start, while no tick runs (the loop is not running yet).
    std::vector<TRecuperacao> partidas;
    for (int k = 0; k < std::min(mortes, 10); ++k)
      partidas.push_back(FPartidaDireta(*instancias[static_cast<size_t>(k % NumInstancias)], k % NumInstancias));

    // The status page on the same supervisor, for the kills under load.
    auto web = std::make_unique<TDmGerenciadorWeb>();
    web->PInicializa(*gerenciador);
    const uint16_t porta = web->PortaLocal();
    std::vector<TRecuperacao> medidasCarga, partidasCarga;
    double paginasPorSegundo = 0;
    int falhasPagina = 0;

    // Recoveries, with the timer running on this thread's loop.
    TMedidor medidor(instancias, errosPassagem);
    std::thread medicao([&] {
      std::mt19937 aleatorio(20260501);
      // The servers running now were started by the bench above, not by the
      // supervisor, so their deaths reach it only through a pass. One kill
      // of each, not counted, leaves every instance on a server of its own.
      for (int k = 0; k < NumInstancias; ++k) medidor.FMede(k, aleatorio);
      for (int k = 0; k < mortes; ++k) medidas.push_back(medidor.FMede(k % NumInstancias, aleatorio));
      // The same kills while 32 clients ask for the status page without a
      // pause, each request on a connection of its own.
      std::atomic<bool> fim{false};
      std::atomic<int> paginas{0}, paginasFalhas{0};
      std::vector<std::thread> clientes;
      const std::string pedido = FMontaPedido("GET", "/");
      for (int c = 0; c < ClientesPagina; ++c)
        clientes.emplace_back([&] {
          while (!fim) {
            TRespostaBruta r = FEnviaBruto(porta, pedido, std::chrono::seconds(10));
            if (!r.Expirou && r.Bytes.rfind("HTTP/1.1 200 OK", 0) == 0) ++paginas;
            else ++paginasFalhas;
          }
        });
      Relogio::time_point inicioCarga = Relogio::now();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (int k = 0; k < mortes; ++k) {
        medidasCarga.push_back(medidor.FMede(k % NumInstancias, aleatorio));
        if (k < 10) partidasCarga.push_back(FPartidaDireta(avulsa, NumInstancias));
      }
      fim = true;
      for (std::thread& t : clientes) t.join();
      paginasPorSegundo = paginas / std::chrono::duration<double>(Relogio::now() - inicioCarga).count();
      falhasPagina = paginasFalhas;
      laco.Termina();
    });
    laco.Executa();
    medicao.join();

    PRelata("Partida direta do servidor (sem o cao de guarda)", "partida", partidas);
    PRelata("Recuperacao pelo cao de guarda", "morte", medidas);
    PRelata("Partida direta do servidor com 32 clientes pedindo a pagina", "partida", partidasCarga);
    PRelata("Recuperacao pelo cao de guarda com 32 clientes pedindo a pagina", "morte", medidasCarga);
    std::printf("paginas durante a carga: %.1f por segundo, %d sem 200\n", paginasPorSegundo, falhasPagina);
    std::lock_guard<std::mutex> trava(travaErros);
    for (const std::string& m : mensagensErro) std::printf("passagem interrompida: %s\n", m.c_str());
    web.reset();
    gerenciador.reset();  // runs Parvex for every instance; the instances then kill what is left
  }
  PDestroiLog();
  benchmark::Shutdown();
  return 0;
}
