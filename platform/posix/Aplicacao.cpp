#include "platform/Aplicacao.h"

#include <cstring>
#include <unistd.h>

std::string FCaminhoExecutavel() {
  char buffer[256];
  ssize_t n = readlink("/proc/self/exe", buffer, 255);
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

char FSeparadorDiretorio() { return '/'; }

// /proc/<pid>/cmdline and ps read the argument area itself, so zeroing the
// bytes in place hides the value from them.
void PApagaArgumento(char* argv[], int indice) {
  std::memset(argv[indice], 0, std::strlen(argv[indice]));
}
