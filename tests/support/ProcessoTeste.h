// Child processes of a test: started with fork and exec, fed through their
// standard input, their output collected, and never left behind. Output is
// read while waiting for the end; for a long-running program whose output is
// read while it runs, see ProcessoFilho.h.
//
// A TProcessoTeste kills (SIGKILL) and reaps its child when destroyed unless
// the child has already ended. The child is also killed by the kernel when
// the thread that started it ends (PR_SET_PDEATHSIG), so a test process that
// crashes leaves none of its children running. Start children from a thread
// that outlives them (the test's own thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct TOpcoesProcesso {
  std::string Diretorio;               // working directory; the test's own when empty
  std::vector<std::string> Ambiente;   // NAME=VALUE entries added to the environment
  bool Entrada = false;                // standard input from Escreve (else /dev/null)
  bool CapturaSaida = true;            // stdout and stderr collected (else /dev/null)
};

class TProcessoTeste {
public:
  // Starts argv[0] (searched on PATH) with the given arguments. Throws
  // std::runtime_error when the program cannot be started.
  explicit TProcessoTeste(const std::vector<std::string>& argv, const TOpcoesProcesso& opcoes = {});
  ~TProcessoTeste();
  TProcessoTeste(const TProcessoTeste&) = delete;
  TProcessoTeste& operator=(const TProcessoTeste&) = delete;

  pid_t Pid() const { return pid_; }

  // Writes to the child's standard input; false when the child has closed it.
  bool Escreve(const std::string& texto);
  // Closes the child's standard input (end of file for it).
  void FechaEntrada();

  // Waits up to `limite` for the child to end, collecting its output. Returns
  // the exit status, or 128 + signal number when a signal ended it; nothing
  // when it is still running.
  std::optional<int> AguardaFim(std::chrono::milliseconds limite);
  bool Terminou() const { return status_.has_value(); }

  // Kills the child with SIGKILL (when it still runs) and reaps it.
  void Mata();

  const std::string& Saida() const { return saida_; }
  const std::string& Erros() const { return erros_; }

private:
  bool FColetaSaida(std::chrono::milliseconds espera);
  bool FVerificaFim();

  pid_t pid_ = -1;
  int entrada_ = -1;
  int saidaFd_ = -1;
  int errosFd_ = -1;
  std::string saida_;
  std::string erros_;
  std::optional<int> status_;
};

struct TResultadoProcesso {
  int Codigo = -1;    // exit status, or 128 + signal number
  std::string Saida;  // standard output
  std::string Erros;  // standard error
};

// Runs a program to its end with `entrada` on its standard input. Throws
// std::runtime_error when it does not end within `limite` (it is killed).
TResultadoProcesso FExecutaProcesso(const std::vector<std::string>& argv, const std::string& entrada = {},
                                    std::chrono::milliseconds limite = std::chrono::seconds(60),
                                    const TOpcoesProcesso& opcoes = {});
