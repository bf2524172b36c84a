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

// The one source of those figures. On the service thread: with the watchdog
// on, as it last found each instance (one answers from its server's first
// answer to a probe on, until a judged probe finds it silent or its server
// ends); with the watchdog off, as the last status collection found it.
TResumoInstancias FResumoInstancias(TDmGerenciadorFireBird& Gerenciador);

// The status line: "3 de 4 instâncias respondem", "1 de 1 instância
// responde", or "Instâncias desabilitadas (4)".
std::string FTextoResumo(const TResumoInstancias& Resumo);
