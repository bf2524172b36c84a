// The console of a console program.
#pragma once

#include <string>

// Writes `texto` (UTF-8) followed by CR LF to standard output, in the
// console's code page: Windows-1252 on Windows, UTF-8 unchanged on POSIX.
void PEscreveLinhaConsole(const std::string& texto);
