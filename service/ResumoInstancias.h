// How many of the supervised instances answer: the figures of the one-line
// status that the service manager shows (systemctl status).
#pragma once

#include <string>

class TDmGerenciadorFireBird;

struct TResumoInstancias {
  bool Habilitadas = false;  // the instances are enabled (BancosInicializados)
  int Respondem = 0;
  int Total = 0;
};

// The one source of those figures: what the supervisor keeps of each
// instance for the status answers (an instance answers while its state is
// "answering").
TResumoInstancias FResumoInstancias(TDmGerenciadorFireBird& Gerenciador);

// The status line: "3 de 4 instâncias respondem", "1 de 1 instância
// responde", or "Instâncias desabilitadas (4)".
std::string FTextoResumo(const TResumoInstancias& Resumo);
