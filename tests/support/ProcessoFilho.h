// A real program run by a test: started in a directory with its output kept
// in files, signalled, and waited for with a deadline. Meant for long-running
// programs under test (the service) whose output is read while they run; for
// a short tool run fed on standard input, see ProcessoTeste.h.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/Espera.h"

class TProcessoFilho {
public:
  // Starts argv[0] (a path) with the given arguments in `diretorio`, with
  // the test's environment and the NAME=VALUE entries of `ambiente` (which
  // replace the test's own of those names). Standard output and error go to
  // files in `diretorio` named after the program.
  TProcessoFilho(const std::vector<std::string>& argv, const std::string& diretorio,
                 const std::vector<std::string>& ambiente = {});
  // Kills the process if it still runs.
  ~TProcessoFilho();
  TProcessoFilho(const TProcessoFilho&) = delete;
  TProcessoFilho& operator=(const TProcessoFilho&) = delete;

  pid_t Pid() const { return pid_; }
  void Sinaliza(int sinal) const;
  // Waits for the end; returns the exit status, or -1 when the deadline
  // passed (the process is then killed), or 128+signal when it was killed.
  int EsperaFim(std::chrono::milliseconds limite = std::chrono::seconds(30));
  bool Rodando();

  std::string Saida() const;
  std::string Erros() const;

private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string arquivoSaida_, arquivoErros_;
};

// Runs a program to its end and returns its exit status (see EsperaFim).
int FExecutaAteOFim(const std::vector<std::string>& argv, const std::string& diretorio,
                    std::string* saida = nullptr, std::string* erros = nullptr,
                    std::chrono::milliseconds limite = std::chrono::seconds(60));

// Copies a built program (from SENTROVA_BIN_DIR) into `diretorio`; returns its new path.
std::string FCopiaPrograma(const std::string& nome, const std::string& diretorio);
