// An instance event for the tests of what is done with events (the alert
// command, its settings): instance `id` at 127.0.0.1:3051, process 4242,
// reason "fora do ar".
#pragma once

#include <string>

#include "service/EventoInstancia.h"

inline TEventoInstancia FEventoExemplo(TTipoEvento tipo, const std::string& id) {
  TEventoInstancia e;
  e.Tipo = tipo;
  e.ID = id;
  e.Endereco = "127.0.0.1";
  e.Porta = "3051";
  e.Pid = 4242;
  e.Motivo = "fora do ar";
  return e;
}
