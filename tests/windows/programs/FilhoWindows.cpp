// A child program for the tests of process start on Windows:
//   FilhoWindows RELATORIO CODIGO [HANDLE] [ARGUMENTOS...]
// Writes to RELATORIO, one item a line: its working directory, how it was
// asked to show its window ("oculta" for STARTF_USESHOWWINDOW with SW_HIDE),
// whether HANDLE (a handle value of the parent, in hex; "-" for none) is
// valid in this process, and then each argument. Exits with CODIGO.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::FILE* relatorio = std::fopen(argv[1], "wb");
  if (relatorio == nullptr) return 101;
  char diretorio[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, diretorio);
  std::fprintf(relatorio, "%s\n", diretorio);
  STARTUPINFOA inicio{};
  inicio.cb = sizeof inicio;
  GetStartupInfoA(&inicio);
  bool oculta = (inicio.dwFlags & STARTF_USESHOWWINDOW) != 0 && inicio.wShowWindow == SW_HIDE;
  std::fprintf(relatorio, "%s\n", oculta ? "oculta" : "visivel");
  std::string handle = argc > 3 ? argv[3] : "-";
  if (handle == "-") {
    std::fprintf(relatorio, "-\n");
  } else {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(handle.c_str(), nullptr, 16)));
    DWORD flags = 0;
    std::fprintf(relatorio, "%s\n", GetHandleInformation(h, &flags) ? "herdado" : "nao-herdado");
  }
  for (int i = 4; i < argc; ++i) std::fprintf(relatorio, "%s\n", argv[i]);
  std::fclose(relatorio);
  return std::atoi(argv[2]);
}
