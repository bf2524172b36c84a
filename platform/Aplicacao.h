// Where the running executable lies, as the operating system reports it.
#pragma once

#include <string>

// Full path of the process's own executable module (at most 255 characters
// are read, as the system has always done).
std::string FCaminhoExecutavel();

// The directory separator of this platform: '\\' on Windows, '/' on POSIX.
char FSeparadorDiretorio();
