#include "platform/Console.h"

#include <windows.h>

#include "platform/win32/TextoWin32.h"

void PEscreveLinhaConsole(const std::string& texto) {
  HANDLE saida = GetStdHandle(STD_OUTPUT_HANDLE);
  if (saida == nullptr || saida == INVALID_HANDLE_VALUE) return;
  std::string linha = FUtf8ParaAnsi(texto) + "\r\n";
  const char* p = linha.data();
  DWORD resta = static_cast<DWORD>(linha.size());
  while (resta > 0) {
    DWORD escritos = 0;
    // Nowhere left to report a console that cannot be written.
    if (!WriteFile(saida, p, resta, &escritos, nullptr) || escritos == 0) return;
    p += escritos;
    resta -= escritos;
  }
}

namespace {
BOOL WINAPI FTrataPedidoDeParada(DWORD) {
  // What the system does without a handler: end the process at once.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}
}  // namespace

void PEncerraAoPedidoDeParada() { SetConsoleCtrlHandler(FTrataPedidoDeParada, TRUE); }
