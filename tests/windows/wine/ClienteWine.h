// What the two halves of the Wine client pair share: the routines of the
// Unix half's table (the Wine unix call codes) and the block each call's
// arguments travel in. Both halves run in one address space, so pointers,
// the status vector and the handles pass unchanged.
#pragma once

#include <cstdint>

enum TRotinaCliente : unsigned {
  RotinaAnexa,      // isc_service_attach
  RotinaConsulta,   // isc_service_query
  RotinaDesanexa,   // isc_service_detach
  RotinaInterpreta  // fb_interpret
};

// The routine's arguments in order, each widened to 64 bits; its result.
struct TChamadaCliente {
  int64_t Argumentos[9];
  int64_t Resultado;
};
