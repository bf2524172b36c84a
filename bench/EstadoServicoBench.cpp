// What the status answers for machines give under load: /metrics and
// /status.json from 32 concurrent clients (each request on a connection of
// its own) while the real supervisor, on a real message loop with its real
// 1000 ms timer, watches four live instances and one frozen server (a
// listener that accepts and never answers, as a server hung in its login;
// Sentrova did not start it, so it is probed, not replaced), and while one
// live server is killed and brought back.
//
// Figures, per path:
//  - answers per second (target: at least 2,000), and answers refused or late;
//  - the age of the data in each /status.json answer: its "now" less the end
//    of the newest probe of each live instance (target 1 s, the watchdog's
//    interval). The answers hold the newest probe's result and each instance
//    is probed once a second, so an answer made just before a probe ends
//    sees the one before it: older than 1 s by however much longer the new
//    probe takes than that one;
//  - from one probe's start to the next, per instance, from the starts seen
//    in the answers: the watchdog's cadence, which bounds that age;
//  - connections the frozen server got during the load: every Services
//    Manager attach to it opens one, so this is the watchdog's probes alone
//    (about one per PROBETIMEOUT + 1 s) when the answers make no call;
//  - the kill's recovery under the load (kill -> the server answers again),
//    to set beside RecuperacaoBench's figures.
//
//   EstadoServicoBench [--segundos=N]   (load per path, default 10)
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/Medidas.h"
#include "bench/Montagem.h"
#include "common/ConexaoServicos.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "service/RespostasEstado.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/OuvinteMudo.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kVivas = 4;
constexpr int kClientes = 32;
constexpr double kAlvoRespostas = 2000;

// The age of the live instances' data in one /status.json answer, in ms
// (the oldest of them); -1 when the answer cannot be read.
double FIdadeDados(const std::string& corpo) {
  const auto json = nlohmann::json::parse(corpo, nullptr, false);
  if (!json.is_object()) return -1;
  const auto agora = FLeMomentoIso8601(json["now"].get<std::string>());
  double pior = 0;
  for (const auto& i : json["instances"]) {
    if (i["id"] == "Mudo") continue;
    if (!i["last_probe_at"].is_string() || !agora) return -1;
    const auto sonda = FLeMomentoIso8601(i["last_probe_at"].get<std::string>());
    if (!sonda) return -1;
    const double fim = std::chrono::duration<double, std::milli>(*sonda - std::chrono::system_clock::time_point{})
                           .count() +
                       i["last_probe_duration_seconds"].get<double>() * 1000;
    const double agoraMs =
        std::chrono::duration<double, std::milli>(*agora - std::chrono::system_clock::time_point{}).count();
    pior = std::max(pior, agoraMs - fim);
  }
  return pior;
}

// The start of each live instance's newest probe in one /status.json
// answer (ms since the epoch), by instance.
std::vector<std::pair<std::string, double>> FIniciosSondas(const std::string& corpo) {
  std::vector<std::pair<std::string, double>> inicios;
  const auto json = nlohmann::json::parse(corpo, nullptr, false);
  if (!json.is_object()) return inicios;
  for (const auto& i : json["instances"]) {
    if (i["id"] == "Mudo" || !i["last_probe_at"].is_string()) continue;
    if (const auto sonda = FLeMomentoIso8601(i["last_probe_at"].get<std::string>()))
      inicios.emplace_back(i["id"].get<std::string>(),
                           std::chrono::duration<double, std::milli>(*sonda - std::chrono::system_clock::time_point{})
                               .count());
  }
  return inicios;
}

// The time between one probe's start and the next one's, per instance, from
// every start seen in the answers.
std::vector<double> FIntervalosSondas(const std::set<std::pair<std::string, double>>& inicios) {
  std::vector<double> intervalos;
  for (auto a = inicios.begin(), b = std::next(a); a != inicios.end() && b != inicios.end(); ++a, ++b)
    if (a->first == b->first) intervalos.push_back(b->second - a->second);
  return intervalos;
}

}  // namespace

int main(int argc, char** argv) {
  const int segundos = FArgumento(argc, argv, "--segundos=", 10);
  TDiretorioTemporario app;
  FCopiaPrograma("Parvex", app.Caminho());
  PConfiguraLog("EstadoServicoBench", app.Caminho());
  std::vector<std::unique_ptr<TInstanciaFirebird>> vivas;
  TOuvinteMudo mudo;
  TPortaReservada portaPagina;
  for (int i = 0; i < kVivas; ++i) vivas.push_back(std::make_unique<TInstanciaFirebird>());
  std::string ini = FIniInstancias("AUTORECOVER=1\r\n", portaPagina, vivas);
  ini += "[FB_Mudo]\r\nPATH=" + app.Caminho() + "sem-servidor/\r\nURL=127.0.0.1\r\nPORT=" +
         std::to_string(mudo.Porta()) + "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
         "\r\nPASSWORD=" + FEncriptaString("masterkey") + "\r\n";
  app.Escreve("Sentrova.ini", ini);

  TLacoMensagens laco;
  laco.SetTratadorErro([](const std::exception&) {});
  auto gerenciador = FSupervisorPronto(app.Caminho(), vivas);
  if (!gerenciador) return 1;
  auto web = std::make_unique<TDmGerenciadorWeb>();
  web->PInicializa(*gerenciador);
  const uint16_t porta = web->PortaLocal();

  // The frozen server's connections, counted as they come.
  std::atomic<bool> fimMudo{false};
  std::atomic<int> conexoesMudo{0};
  std::thread contador([&] {
    while (!fimMudo)
      if (mudo.AguardaConexao(milliseconds(100))) ++conexoesMudo;
  });

  int status = 0;
  std::thread medicao([&] {
    // Every live instance answering in the kept status first.
    std::this_thread::sleep_for(seconds(3));
    for (const char* alvo : {"/metrics", "/status.json"}) {
      const std::string pedido = FMontaPedido("GET", alvo);
      const bool json = std::string(alvo) == "/status.json";
      std::atomic<bool> fim{false};
      std::atomic<int> aceitas{0}, recusadas{0};
      std::mutex trava;
      std::vector<double> idades;
      std::vector<double> esperas;
      std::set<std::pair<std::string, double>> inicios;
      std::vector<std::thread> clientes;
      const int mudoAntes = conexoesMudo;
      const Relogio::time_point inicio = Relogio::now();
      for (int c = 0; c < kClientes; ++c)
        clientes.emplace_back([&] {
          std::vector<double> minhasIdades, minhasEsperas;
          std::set<std::pair<std::string, double>> meusInicios;
          while (!fim) {
            const Relogio::time_point antes = Relogio::now();
            const TRespostaBruta r = FEnviaBruto(porta, pedido, seconds(10));
            minhasEsperas.push_back(FMs(Relogio::now() - antes));
            const size_t corpo = r.Bytes.find("\r\n\r\n");
            if (r.Expirou || r.Bytes.rfind("HTTP/1.1 200 OK", 0) != 0 || corpo == std::string::npos) {
              ++recusadas;
              continue;
            }
            ++aceitas;
            if (!json) continue;
            minhasIdades.push_back(FIdadeDados(r.Bytes.substr(corpo + 4)));
            for (auto& inicio : FIniciosSondas(r.Bytes.substr(corpo + 4))) meusInicios.insert(std::move(inicio));
          }
          std::lock_guard<std::mutex> t(trava);
          idades.insert(idades.end(), minhasIdades.begin(), minhasIdades.end());
          esperas.insert(esperas.end(), minhasEsperas.begin(), minhasEsperas.end());
          inicios.insert(meusInicios.begin(), meusInicios.end());
        });
      // A kill in the middle of the load, and its recovery.
      std::this_thread::sleep_for(seconds(segundos) / 2);
      TInstanciaFirebird& vitima = *vivas[json ? 1 : 0];
      TConexaoServicos conexao;
      conexao.SetServidor(vitima.Servidor());
      conexao.SetUsuario(vitima.Usuario());
      conexao.SetSenha(vitima.Senha());
      const Relogio::time_point morte = Relogio::now();
      for (pid_t pid : vitima.Servidores()) kill(pid, SIGKILL);
      std::this_thread::sleep_for(milliseconds(20));
      double recuperacao = -1;
      while (Relogio::now() - morte < seconds(30)) {
        if (FServicoResponde(conexao)) {
          recuperacao = FMs(Relogio::now() - morte);
          break;
        }
        std::this_thread::sleep_for(milliseconds(10));
      }
      std::this_thread::sleep_until(inicio + seconds(segundos));
      fim = true;
      for (auto& t : clientes) t.join();
      const double duracao = std::chrono::duration<double>(Relogio::now() - inicio).count();
      const double porSegundo = aceitas / duracao;
      std::printf("\n%s: %d clientes por %.1f s\n", alvo, kClientes, duracao);
      std::printf("  respostas por segundo       %8.0f  (alvo >= %.0f)%s\n", porSegundo, kAlvoRespostas,
                  porSegundo >= kAlvoRespostas ? "" : "  ABAIXO DO ALVO");
      std::printf("  respostas recusadas/atrasadas %6d\n", recusadas.load());
      PLinha("  espera por resposta", esperas, 1000);
      if (json) {
        PLinha("  idade dos dados (vivas)", idades, 1000);
        PLinha("  de uma sonda a seguinte (vivas)", FIntervalosSondas(inicios), 1000);
      }
      std::printf("  conexoes ao servidor congelado: %d (so as sondas do cao de guarda)\n",
                  conexoesMudo - mudoAntes);
      std::printf("  morte -> resposta sob a carga: %.1f ms\n", recuperacao);
      if (porSegundo < kAlvoRespostas || recusadas > 0 || recuperacao < 0) status = 1;
    }
    laco.Termina();
  });
  laco.Executa();
  medicao.join();
  fimMudo = true;
  contador.join();
  web.reset();
  gerenciador.reset();
  PDestroiLog();
  return status;
}
