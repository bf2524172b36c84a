#include "platform/Console.h"

#include <windows.h>

#include "platform/win32/TextoWin32.h"

namespace {
void PEscreveEm(DWORD padrao, const std::string& texto) {
  HANDLE saida = GetStdHandle(padrao);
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
}  // namespace

void PEscreveLinhaConsole(const std::string& texto) { PEscreveEm(STD_OUTPUT_HANDLE, texto); }

void PEscreveTextoConsole(const std::string& texto, bool erro) {
  PEscreveEm(erro ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, texto);
}

bool FErroEhTerminal() {
  DWORD modo = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &modo) != 0;
}

namespace {
BOOL WINAPI FTrataPedidoDeParada(DWORD) {
  // What the system does without a handler: end the process at once.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}
}  // namespace

void PEncerraAoPedidoDeParada() { SetConsoleCtrlHandler(FTrataPedidoDeParada, TRUE); }
