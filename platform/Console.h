// The console of a console program.
#pragma once

#include <string>

// Writes `texto` (UTF-8) followed by CR LF to standard output, in the
// console's code page: Windows-1252 on Windows, UTF-8 unchanged on POSIX.
void PEscreveLinhaConsole(const std::string& texto);

// From now on a stop request to the program ends the process at once, as the
// system's default action does. On POSIX, SIGTERM and SIGINT: whatever
// handlers a library loaded later installs for them never run (the Firebird
// client library installs its own, which keep the process waiting). On
// Windows, Ctrl+C, Ctrl+Break and closing the console. Call it first in
// main, before any thread is started.
void PEncerraAoPedidoDeParada();
