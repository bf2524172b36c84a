#include "platform/Reinicio.h"

#include <windows.h>

namespace {
// Enables the shutdown privilege in the process's own token. A failure is
// not reported: the restart request then fails by itself.
void PHabilitaPrivilegioDesligamento() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES novo{};
  if (LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &novo.Privileges[0].Luid)) {
    novo.PrivilegeCount = 1;
    novo.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES anterior{};
    DWORD tamanho = sizeof anterior;
    AdjustTokenPrivileges(token, FALSE, &novo, sizeof anterior, &anterior, &tamanho);
  }
  CloseHandle(token);
}
}  // namespace

bool FReiniciaMaquina() {
  PHabilitaPrivilegioDesligamento();
  return ExitWindowsEx(EWX_REBOOT, 0) != 0;
}
