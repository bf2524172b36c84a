#include "platform/Console.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace {
void PEscreveTudo(int fd, const std::string& linha) {
  const char* p = linha.data();
  size_t resta = linha.size();
  while (resta > 0) {
    ssize_t n = write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console that cannot be written
    }
    p += n;
    resta -= static_cast<size_t>(n);
  }
}
}  // namespace

void PEscreveLinhaConsole(const std::string& texto) { PEscreveTudo(STDOUT_FILENO, texto + "\r\n"); }

void PEscreveTextoConsole(const std::string& texto, bool erro) {
  PEscreveTudo(erro ? STDERR_FILENO : STDOUT_FILENO, texto + "\n");
}

bool FErroEhTerminal() { return isatty(STDERR_FILENO) == 1; }

void PEncerraAoPedidoDeParada() {
  // The signals stay blocked in every thread (threads inherit the mask), so
  // no handler that a library installs ever runs for them: one thread takes
  // them and ends the process with the default action.
  static sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  std::thread([] {
    int sinal = 0;
    while (sigwait(&sinais, &sinal) != 0) {
    }
    struct sigaction padrao {};
    padrao.sa_handler = SIG_DFL;
    sigemptyset(&padrao.sa_mask);
    sigaction(sinal, &padrao, nullptr);
    sigset_t este;
    sigemptyset(&este);
    sigaddset(&este, sinal);
    pthread_sigmask(SIG_UNBLOCK, &este, nullptr);
    raise(sinal);
    _exit(128 + sinal);  // only if the default action did not end the process
  }).detach();
}
