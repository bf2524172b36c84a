// Where the running executable lies, as the operating system reports it.
#pragma once

#include <string>

// Full path of the process's own executable module, whatever its length.
std::string FCaminhoExecutavel();

// The directory separator of this platform: '\\' on Windows, '/' on POSIX.
char FSeparadorDiretorio();

// Overwrites the text of argv[indice] in the process's own command-line
// memory, so that process listings no longer show it (a password given on
// the command line). Copy the value before calling.
void PApagaArgumento(char* argv[], int indice);
