/*
 * Starts a command in the background of a short-lived shell, which prints the pid, and then
 * follows the process by its identity instead of by pid alone, because a pid can be reused.
 */
#include "tests/support/ProcessoOrfao.h"

#include <csignal>
#include <stdexcept>
#include <thread>

#include "tests/support/ProcessoTeste.h"

TProcessoOrfao::TProcessoOrfao(const std::string& comando) {
  // The redirections keep the background process from holding the pipes through which the shell's
  // output is captured.
  TResultadoProcesso r = FExecutaProcesso({"sh", "-c", comando + " </dev/null >/dev/null 2>&1 & echo $!"});
  const long pid = std::stol(r.Saida);
  // Until then the shell's child still has the shell's command line.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::optional<TIdentidadeProcesso> identidade = FIdentidadeProcesso(pid);
    if (identidade && identidade->Comando.find("& echo $!") == std::string::npos) {
      identidade_ = *identidade;
      return;
    }
    if (std::chrono::steady_clock::now() > limite) {
      if (identidade) kill(static_cast<pid_t>(pid), SIGKILL);
      throw std::runtime_error("the process of '" + comando + "' did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TProcessoOrfao::~TProcessoOrfao() {
  if (Vivo()) kill(static_cast<pid_t>(identidade_.Pid), SIGKILL);
}

// A process that is gone has no identity, which compares unequal.
bool TProcessoOrfao::Vivo() const { return FIdentidadeProcesso(identidade_.Pid) == identidade_; }
