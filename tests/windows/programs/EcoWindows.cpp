// A child program for the tests of started processes on Windows:
//   EcoWindows RELATORIO ESPERA_MS [ARGUMENTOS...]
// Writes to RELATORIO each argument as the C run-time split the command line
// ("[argument]", one a line) and then what it read on its standard input
// ("<text>"); then waits ESPERA_MS milliseconds and exits with 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::FILE* relatorio = std::fopen(argv[1], "wb");
  if (relatorio == nullptr) return 101;
  for (int i = 3; i < argc; ++i) std::fprintf(relatorio, "[%s]\n", argv[i]);
  std::string entrada;
  char bloco[256];
  DWORD lidos = 0;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  while (h != nullptr && h != INVALID_HANDLE_VALUE && ReadFile(h, bloco, sizeof bloco, &lidos, nullptr) && lidos > 0)
    entrada.append(bloco, lidos);
  std::fprintf(relatorio, "<%s>\n", entrada.c_str());
  std::fclose(relatorio);
  Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  return 0;
}
