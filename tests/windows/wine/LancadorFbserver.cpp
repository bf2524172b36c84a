// The server program of a Firebird instance for the Windows tests under Wine.
// Installed as "<PATH>\bin\fbserver.exe", it is started as a Windows server
// is ("<PATH>\bin\fbserver -a -p PORT"), runs the instance's Linux server
// (bin/fbserver.sh beside it) with the same arguments and exits with its
// status. Wine gives a Windows program no handle on a Linux process it
// starts; this program is what the supervisor waits on and ends, and the
// server goes with it: it runs with a parent-death signal (SIGKILL) bound to
// the thread that started it, this program's main thread.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/windows/wine/ExecucaoUnix.h"

int main(int argc, char** argv) {
  char caminho[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameA(nullptr, caminho, sizeof caminho);
  std::string programa(caminho, n);
  std::string servidor = FCaminhoUnix(programa.substr(0, programa.find_last_of('\\') + 1) + "fbserver.sh");
  if (servidor.empty()) return 127;
  std::vector<std::string> linha{"setpriv", "--pdeathsig", "KILL", servidor};
  linha.insert(linha.end(), argv + 1, argv + argc);
  long status = FExecutaUnix(linha);
  return status < 0 ? 127 : static_cast<int>(status);
}
