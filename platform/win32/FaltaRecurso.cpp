#include "platform/FaltaRecurso.h"

#include <windows.h>

bool FErroSistemaFaltaRecurso(intptr_t codigo) {
  return codigo == WSAEMFILE || codigo == WSAENOBUFS || codigo == ERROR_TOO_MANY_OPEN_FILES ||
         codigo == ERROR_NOT_ENOUGH_MEMORY || codigo == ERROR_OUTOFMEMORY;
}

// Handles have no small per-process limit on Windows: a shortage shows as one
// of the codes above.
bool FSemDescritorLivre() { return false; }
