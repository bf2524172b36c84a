// An application directory for the real service program: Sentrova and
// Parvex copied in, and a Sentrova.ini with a free page port and the given
// instance sections. The directory goes with the object.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/PortaReservada.h"

class AplicacaoServico {
public:
  explicit AplicacaoServico(const std::string& secoes);
  const std::string& Programa() const { return programa_; }
  const std::string& Diretorio() const { return dir_.Caminho(); }
  // The status page's port, as Sentrova.ini sets it.
  int PortaPagina() const { return porta_.Numero(); }
  // Today's log of the program, or "" when there is none yet.
  std::string Log() const;
  // How many times `texto` stands in the log.
  size_t Ocorrencias(const std::string& texto) const;

private:
  TDiretorioTemporario dir_;
  TPortaReservada porta_;
  std::string programa_;
};
