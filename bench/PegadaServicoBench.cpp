// The footprint of the real Sentrova program watching 4 live instances, how
// fast it has them answering after its start, and what 2,000 idle
// connections to its status page cost it. A small main, run by hand:
//
//   build/bin/PegadaServicoBench [segundos-ate-o-watchdog [programa [rodadas]]]
//
// `programa` measures another build of Sentrova (an earlier one, side by
// side); Parvex is always this build's.
//
// First, the start: from the moment the supervisor's process is made to the
// moment all four instances answer a Services Manager attach (each polled
// every 5 ms on a thread of its own), for Sentrova and, in the same run and
// on the same four servers, for runit (one runsv per instance, whose run
// script starts the server as Sentrova does), `rodadas` times each (5 by
// default), alternating; medians and worst. Skipped when runsv is missing.
//
// Then Sentrova runs as systemd would run it, with a descriptor limit of
// 1024, and starts the 4 instances itself. Printed, for Sentrova's own
// process (RSS, and from /proc/<pid>/smaps_rollup its anonymous memory and
// the rest, mapped files):
//  - after start (the instances answer, no page asked yet);
//  - with the watchdog running (after its 60-second grace period; pass 0
//    to skip the wait) and one page served;
//  - at rest after a failure has been logged with its stack text (one
//    instance killed, noticed, started again and answering);
//  - with 2,000 idle connections open, and how long the page then takes.
// The figures depend on whether the separate debug files of system
// libraries are installed (libc6-dbg): the bench says which.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Montagem.h"
#include "common/ConexaoServicos.h"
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

using Relogio = std::chrono::steady_clock;
using TInstancias = std::vector<std::unique_ptr<TInstanciaFirebird>>;

// A field of /proc/<pid>/smaps_rollup, in kB; -1 when missing.
long FCampoSmaps(pid_t pid, const std::string& campo) {
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string linha;
  while (std::getline(arquivo, linha))
    if (linha.rfind(campo + ":", 0) == 0) return std::atol(linha.c_str() + campo.size() + 1);
  return -1;
}

void PImprime(const char* momento, pid_t pid) {
  long rss = FCampoSmaps(pid, "Rss"), anonima = FCampoSmaps(pid, "Anonymous");
  std::printf("%-44s RSS %6.1f MB (anon %5.1f, files %5.1f)  peak %6.1f MB  threads %3ld  descriptors %4d\n",
              momento, rss / 1024.0, anonima / 1024.0, (rss - anonima) / 1024.0, FCampoStatus(pid, "VmHWM") / 1024.0,
              FCampoStatus(pid, "Threads"), FDescritores(pid));
  std::fflush(stdout);
}

// Whether separate debug files of system libraries are installed where the
// system's debuggers (and libbacktrace) look for them.
bool FDepuracaoSistemaInstalada() {
  std::error_code ec;
  return std::filesystem::is_directory("/usr/lib/debug/.build-id", ec) &&
         !std::filesystem::is_empty("/usr/lib/debug/.build-id", ec);
}

// Milliseconds from `inicio` until every instance answers an attach, each
// polled every 5 ms on a thread of its own; -1 when one does not within 30 s.
double FMsAteResponderem(const TInstancias& instancias, Relogio::time_point inicio) {
  std::vector<double> ms(instancias.size(), -1);
  std::vector<std::thread> sondas;
  for (size_t i = 0; i < instancias.size(); ++i)
    sondas.emplace_back([&, i] {
      TConexaoServicos conexao;
      conexao.SetServidor(instancias[i]->Servidor());
      conexao.SetUsuario(instancias[i]->Usuario());
      conexao.SetSenha(instancias[i]->Senha());
      while (Relogio::now() - inicio < std::chrono::seconds(30)) {
        if (FServicoResponde(conexao)) {
          ms[i] = std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  for (auto& t : sondas) t.join();
  if (std::count(ms.begin(), ms.end(), -1.0) > 0) return -1;
  return *std::max_element(ms.begin(), ms.end());
}

void PEncerraServidores(const TInstancias& instancias) {
  for (auto& fb : instancias) fb->Mata();
}

// One start of the four servers by runit: one runsv per instance.
double FMsPartidaRunit(const TInstancias& instancias, const TDiretorioTemporario& dir) {
  std::vector<std::string> servicos;
  for (size_t i = 0; i < instancias.size(); ++i) {
    std::string servico = dir.Caminho() + "runit" + std::to_string(i) + "/";
    std::filesystem::remove_all(servico);
    std::filesystem::create_directories(servico);
    const TInstanciaFirebird& fb = *instancias[i];
    PEscreveArquivo(servico + "run", "#!/bin/sh\ncd '" + fb.Diretorio() + "' && exec '" + fb.Programa() +
                                         "' -a -p " + fb.Porta() + "\n");
    std::filesystem::permissions(servico + "run", std::filesystem::perms::owner_all);
    servicos.push_back(servico);
  }
  std::vector<std::unique_ptr<TProcessoFilho>> runsv;
  const auto inicio = Relogio::now();
  for (const std::string& servico : servicos)
    runsv.push_back(std::make_unique<TProcessoFilho>(std::vector<std::string>{"/usr/bin/runsv", servico}, servico));
  double ms = FMsAteResponderem(instancias, inicio);
  for (auto& r : runsv) r->Sinaliza(SIGTERM);
  for (auto& r : runsv) r->EsperaFim(std::chrono::seconds(30));
  PEncerraServidores(instancias);
  return ms;
}

// One start of the four servers by Sentrova (already configured in `dir`).
double FMsPartidaSentrova(const TInstancias& instancias, const TDiretorioTemporario& dir,
                          const std::string& programa) {
  const auto inicio = Relogio::now();
  TProcessoFilho sentrova({"/usr/bin/prlimit", "--nofile=1024:1024", programa}, dir.Caminho());
  double ms = FMsAteResponderem(instancias, inicio);
  sentrova.Sinaliza(SIGTERM);
  sentrova.EsperaFim(std::chrono::seconds(60));
  PEncerraServidores(instancias);
  return ms;
}

void PImprimeMs(const char* nome, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-10s median %7.1f ms  worst %7.1f ms  (", nome, v[v.size() / 2], v.back());
  for (double x : v) std::printf(" %.0f", x);
  std::printf(" )\n");
}

void PComparaPartidas(const TInstancias& instancias, const TDiretorioTemporario& dir,
                      const std::string& programa, int rodadas) {
  if (!std::filesystem::exists("/usr/bin/runsv")) {
    std::printf("start: runsv not installed, no comparison\n");
    return;
  }
  std::vector<double> sentrova, runit;
  for (int i = 0; i < rodadas; ++i) {
    runit.push_back(FMsPartidaRunit(instancias, dir));
    sentrova.push_back(FMsPartidaSentrova(instancias, dir, programa));
  }
  std::printf("start to all four answering, %d rounds each, alternating:\n", rodadas);
  PImprimeMs("runit", runit);
  PImprimeMs("Sentrova", sentrova);
  std::sort(runit.begin(), runit.end());
  std::sort(sentrova.begin(), sentrova.end());
  std::printf("  Sentrova / runit (medians): %.2f\n", sentrova[sentrova.size() / 2] / runit[runit.size() / 2]);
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
  const int rodadas = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  PElevaLimiteArquivos();

  TInstancias instancias;
  for (int i = 0; i < 4; ++i) instancias.push_back(std::make_unique<TInstanciaFirebird>());
  TDiretorioTemporario dir;
  TPortaReservada porta;
  const std::string programa = FCopiaProgramas(dir.Caminho(), argc > 2 ? argv[2] : nullptr);
  dir.Escreve("Sentrova.ini", FIniInstancias("", porta, instancias));
  std::printf("separate debug files of system libraries: %s\n",
              FDepuracaoSistemaInstalada() ? "installed" : "not installed");
  PComparaPartidas(instancias, dir, programa, rodadas);
  int saida = 0;
  {
    TProcessoFilho sentrova({"/usr/bin/prlimit", "--nofile=1024:1024", programa}, dir.Caminho());
    if (!FInstanciasRespondem(instancias, sentrova, std::chrono::seconds(30))) return 1;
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

    if (espera > 0) {
      // A failure logged: one instance killed, noticed by the watchdog (its
      // failed probes are logged with their stack texts) and started again.
      instancias[0]->Mata();
      if (!instancias[0]->AguardaServico(std::chrono::seconds(30))) saida = 1;
      std::this_thread::sleep_for(std::chrono::seconds(5));
      PImprime("at rest, after a failure logged:", pid);
    }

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
