// What the benchmarks share to set up the service they measure: the real
// Sentrova copied beside Parvex, or the supervisor run in this process, over
// real Firebird instances.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medidas.h"
#include "common/ConexaoServicos.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

// Raises this process's limit of open files to 16384 (at most its hard
// limit): the bench's own clients and servers.
inline void PElevaLimiteArquivos() {
  rlimit limite{};
  getrlimit(RLIMIT_NOFILE, &limite);
  limite.rlim_cur = std::min<rlim_t>(limite.rlim_max, 16384);
  setrlimit(RLIMIT_NOFILE, &limite);
}

// Copies Sentrova and Parvex into `diretorio`; Sentrova's path there. With
// `outro` (a program named on the command line), that program is measured
// in place of the built Sentrova.
inline std::string FCopiaProgramas(const std::string& diretorio, const char* outro = nullptr) {
  std::string programa = FCopiaPrograma("Sentrova", diretorio);
  if (outro) {
    std::filesystem::copy_file(outro, programa, std::filesystem::copy_options::overwrite_existing);
    std::printf("measuring %s\n", outro);
  }
  FCopiaPrograma("Parvex", diretorio);
  return programa;
}

// Sentrova.ini: the [CONFIG] lines `config` (each ending in CR LF), the page
// on `porta`, and one section for each instance, FB_0 on.
inline std::string FIniInstancias(const std::string& config, const TPortaReservada& porta,
                                  const std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias) {
  std::string ini = "[CONFIG]\r\n" + config + "MANTAINANCEPORT=" + porta.Texto() + "\r\n";
  for (size_t i = 0; i < instancias.size(); ++i) ini += FSecaoInstancia(std::to_string(i), *instancias[i]);
  return ini;
}

// Waits for each instance's Services Manager, up to `limite` each, while the
// copy of Sentrova that starts them runs; false, with the copy's standard
// error told, when one does not answer.
inline bool FInstanciasRespondem(const std::vector<std::unique_ptr<TInstanciaFirebird>>& instancias,
                                 const TProcessoFilho& sentrova, std::chrono::seconds limite) {
  for (const auto& fb : instancias)
    if (!fb->AguardaServico(limite)) {
      std::fprintf(stderr, "an instance did not answer\n%s\n", sentrova.Erros().c_str());
      return false;
    }
  return true;
}

// The supervisor's grace period in this process, ticked down by hand: 60
// watchdog ticks, each waiting for its probes.
inline void PPassaCarencia(TDmGerenciadorFireBird& gerenciador) {
  for (int i = 0; i < 60; ++i) {
    gerenciador.tmrVerificaTimer();
    gerenciador.FAguardaSondas(std::chrono::seconds(60));
  }
}

// The supervisor of the application in `diretorio`, run in this process and
// enabled, once each of the `instancias` (pointers) answers and the grace
// period is over; null, with the port of one that did not answer within
// 30 s told on stderr, when one does not.
template <typename Instancias>
std::unique_ptr<TDmGerenciadorFireBird> FSupervisorPronto(const std::string& diretorio, const Instancias& instancias) {
  auto gerenciador = std::make_unique<TDmGerenciadorFireBird>(diretorio);
  gerenciador->PInicializa();
  for (const auto& fb : instancias)
    if (!fb->AguardaServico(std::chrono::seconds(30))) {
      std::fprintf(stderr, "a instancia da porta %s nao respondeu\n", fb->Porta().c_str());
      return nullptr;
    }
  PPassaCarencia(*gerenciador);
  return gerenciador;
}
inline std::unique_ptr<TDmGerenciadorFireBird> FSupervisorPronto(
    const std::string& diretorio, std::initializer_list<const TInstanciaFirebird*> instancias) {
  return FSupervisorPronto<std::initializer_list<const TInstanciaFirebird*>>(diretorio, instancias);
}

// True when `fb`'s Services Manager answers an attach within a second.
inline bool FResponde(const TInstanciaFirebird& fb) {
  TConexaoServicos conexao;
  conexao.SetServidor(fb.Servidor());
  conexao.SetUsuario(fb.Usuario());
  conexao.SetSenha(fb.Senha());
  conexao.SetPrazo(std::chrono::seconds(1));
  return FServicoResponde(conexao);
}

// Polls every `intervalo` until `fb` answers with a server other than the
// `antigos`; ms since `desde`, or -1 when `limite` passes first.
inline double FAguardaNovoServidor(const TInstanciaFirebird& fb, const std::vector<pid_t>& antigos,
                                   std::chrono::steady_clock::time_point desde,
                                   std::chrono::steady_clock::duration limite, std::chrono::milliseconds intervalo) {
  for (;;) {
    std::vector<pid_t> atuais = fb.Servidores();
    bool novo = std::any_of(atuais.begin(), atuais.end(), [&](pid_t p) {
      return std::find(antigos.begin(), antigos.end(), p) == antigos.end();
    });
    if (novo && FResponde(fb)) return FMs(std::chrono::steady_clock::now() - desde);
    if (std::chrono::steady_clock::now() - desde > limite) return -1;
    std::this_thread::sleep_for(intervalo);
  }
}
