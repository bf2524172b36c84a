// The console of a console program.
#pragma once

#include <string>

// Writes `texto` (UTF-8) followed by CR LF to standard output, in the
// console's code page: Windows-1252 on Windows, UTF-8 unchanged on POSIX.
void PEscreveLinhaConsole(const std::string& texto);

// Writes `texto` (UTF-8) and the platform's line end (LF on POSIX, CR LF on
// Windows) to standard output, or to standard error when `erro`, in the
// console's code page. Text for a person at a terminal, not bytes to parse.
void PEscreveTextoConsole(const std::string& texto, bool erro);

// Whether standard error is a terminal (a console on Windows): someone
// watches the program run by hand.
bool FErroEhTerminal();

// From now on a stop request to the program ends the process at once, as the
// system's default action does. On POSIX, SIGTERM and SIGINT: whatever
// handlers a library loaded later installs for them never run (the Firebird
// client library installs its own, which keep the process waiting). On
// Windows, Ctrl+C, Ctrl+Break and closing the console. Call it first in
// main, before any thread is started.
void PEncerraAoPedidoDeParada();
