#include "platform/Console.h"

#include <cerrno>
#include <unistd.h>

void PEscreveLinhaConsole(const std::string& texto) {
  std::string linha = texto + "\r\n";
  const char* p = linha.data();
  size_t resta = linha.size();
  while (resta > 0) {
    ssize_t n = write(STDOUT_FILENO, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console that cannot be written
    }
    p += n;
    resta -= static_cast<size_t>(n);
  }
}
