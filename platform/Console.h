// The console of a console program.
#pragma once

#include <string>

// Writes `texto` (UTF-8) followed by CR LF to standard output, in the
// console's code page: Windows-1252 on Windows, UTF-8 unchanged on POSIX.
void PEscreveLinhaConsole(const std::string& texto);

// From now on a stop request to the program (SIGTERM or SIGINT on POSIX;
// Ctrl+C, Ctrl+Break or closing the console on Windows) ends the process at
// once, as the system's default action does, whatever handlers a library
// loaded later installs for it. Call it first in main, before any thread is
// started.
void PEncerraAoPedidoDeParada();
