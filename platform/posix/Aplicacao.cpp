#include "platform/Aplicacao.h"

#include <unistd.h>

std::string FCaminhoExecutavel() {
  char buffer[256];
  ssize_t n = readlink("/proc/self/exe", buffer, 255);
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

char FSeparadorDiretorio() { return '/'; }
