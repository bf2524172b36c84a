// Writes one error entry, raised and caught here, to a log in the directory
// given: "LogPilhaFilho DIR/". Tests run it (or a damaged copy of it) as a
// child process to see what the log makes of the program's stack.
#include <cstdio>
#include <exception>

#include "common/Errors.h"
#include "common/Log.h"

namespace {
[[noreturn]] __attribute__((noinline)) void PLanca() { throw EErro("lançado no filho"); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: LogPilhaFilho DIRETORIO/\n");
    return 2;
  }
  try {
    PConfiguraLog("Filho", argv[1]);
    try {
      PLanca();
    } catch (const EErro& e) {
      FLog().PErroExcecao(nullptr, e);
    }
    PDestroiLog();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
