// A child program for the tests of started processes on Windows:
//   AmbienteWindows RELATORIO
// Writes to RELATORIO each variable of its environment, one a line, as the
// system gave it ("NAME=value"), and exits with 0.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::FILE* relatorio = std::fopen(argv[1], "wb");
  if (relatorio == nullptr) return 101;
  char* bloco = GetEnvironmentStringsA();
  for (const char* e = bloco; e != nullptr && *e != '\0'; e += std::strlen(e) + 1) std::fprintf(relatorio, "%s\n", e);
  if (bloco != nullptr) FreeEnvironmentStringsA(bloco);
  std::fclose(relatorio);
  return 0;
}
