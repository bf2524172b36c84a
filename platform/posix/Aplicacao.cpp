#include "platform/Aplicacao.h"

#include <cstring>
#include <unistd.h>

std::string FCaminhoExecutavel() {
  // The link is read whole: a buffer it fills completely may have cut it.
  std::string caminho(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", caminho.data(), caminho.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < caminho.size()) {
      caminho.resize(static_cast<size_t>(n));
      return caminho;
    }
    caminho.resize(caminho.size() * 2);
  }
}

char FSeparadorDiretorio() { return '/'; }

// /proc/<pid>/cmdline and ps read the argument area itself, so zeroing the
// bytes in place hides the value from them.
void PApagaArgumento(char* argv[], int indice) {
  std::memset(argv[indice], 0, std::strlen(argv[indice]));
}
