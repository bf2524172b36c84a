// A process that is not a child of the test (the shell that started it has
// ended), as a server left running by an earlier copy of the service is.
// Killed when destroyed if it is still that process.
#pragma once

#include <string>

#include "platform/Processo.h"

class TProcessoOrfao {
public:
  // Runs the shell command `comando` in the background of a shell that ends
  // at once, and waits until it runs its own program. Throws
  // std::runtime_error when it does not.
  explicit TProcessoOrfao(const std::string& comando);
  ~TProcessoOrfao();
  TProcessoOrfao(const TProcessoOrfao&) = delete;
  TProcessoOrfao& operator=(const TProcessoOrfao&) = delete;

  long Pid() const { return identidade_.Pid; }
  // Its identity, read once it ran its program.
  const TIdentidadeProcesso& Identidade() const { return identidade_; }
  // True while that same process runs.
  bool Vivo() const;

private:
  TIdentidadeProcesso identidade_;
};
