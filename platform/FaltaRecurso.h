// Whether this process ran out of something of its own (descriptors or
// handles, memory, buffers): a failure of this side, which says nothing about
// the network or the peer it was talking to.
#pragma once

#include <cstdint>

// Whether an OS error word that the Firebird client library reports with a
// failure (isc_arg_unix: an errno value; isc_arg_win32: a Windows or Winsock
// code) is such a shortage of this process.
bool FErroSistemaFaltaRecurso(intptr_t codigo);

// True when this process cannot open one more descriptor right now: its own
// limit or the system's is reached.
bool FSemDescritorLivre();
