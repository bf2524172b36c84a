/*
 * Runs a child by fork and exec, with optional pipes for its output and a socket for its input.
 * The constructor returns once exec has succeeded and throws when it has not, which it learns
 * through the `aviso` pipe. After that, AguardaFim alternates between testing for the end and
 * collecting output, so a child that writes a lot does not block on a full pipe while it is
 * awaited. status_ stays empty until FVerificaFim or Mata has reaped the child. FExecutaProcesso
 * joins these steps into one call.
 */
#include "tests/support/ProcessoTeste.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Relogio = std::chrono::steady_clock;

void PFecha(int& fd) {
  if (fd >= 0) close(fd);
  // Marks the descriptor as closed, so a second call does nothing instead of closing a number that
  // has since been reused.
  fd = -1;
}

// The environment of the child: ours, with the extra entries replacing
// entries of the same name.
std::vector<std::string> FMontaAmbiente(const std::vector<std::string>& extras) {
  std::vector<std::string> ambiente;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entrada(*e);
    std::string nome = entrada.substr(0, entrada.find('='));
    bool substituida = false;
    for (const std::string& x : extras)
      if (x.substr(0, x.find('=')) == nome) substituida = true;
    if (!substituida) ambiente.push_back(entrada);
  }
  ambiente.insert(ambiente.end(), extras.begin(), extras.end());
  return ambiente;
}

// The pointers lead into `textos`, which must stay alive and unchanged while they are used.
std::vector<char*> FPonteiros(std::vector<std::string>& textos) {
  std::vector<char*> ponteiros;
  for (std::string& t : textos) ponteiros.push_back(t.data());
  ponteiros.push_back(nullptr);
  return ponteiros;
}

// Only async-signal-safe calls between fork and exec. Reports a failure as
// its errno on `aviso`, which exec closes on success.
[[noreturn]] void PExecutaFilho(pid_t pai, char* const* argv, char* const* envp, const char* diretorio,
                                int entrada, int saida, int erros, int aviso) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the test process ended before prctl took effect, its death signal would never come; a
  // changed parent shows that case.
  if (getppid() != pai) _exit(127);
  int nulo = open("/dev/null", O_RDWR);
  // An end that was not asked for becomes /dev/null. The copies made by dup2 lose the
  // close-on-exec flag, so 0, 1 and 2 survive exec.
  dup2(entrada >= 0 ? entrada : nulo, STDIN_FILENO);
  dup2(saida >= 0 ? saida : nulo, STDOUT_FILENO);
  dup2(erros >= 0 ? erros : nulo, STDERR_FILENO);
  // Nothing of the test process (listening sockets above all) reaches the child.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // An empty directory means staying in the test's own. execvpe returns only on failure, so the
  // lines after it are the error path.
  if (diretorio[0] == '\0' || chdir(diretorio) == 0) execvpe(argv[0], argv, envp);
  int erro = errno;
  [[maybe_unused]] ssize_t n = write(aviso, &erro, sizeof erro);
  _exit(127);
}

}  // namespace

TProcessoTeste::TProcessoTeste(const std::vector<std::string>& argv, const TOpcoesProcesso& opcoes) {
  if (argv.empty()) throw std::runtime_error("TProcessoTeste: no program");
  std::vector<std::string> argumentos = argv;
  // Built before fork, since allocating memory in the child is not async-signal-safe.
  std::vector<std::string> ambiente = FMontaAmbiente(opcoes.Ambiente);
  std::vector<char*> pArgv = FPonteiros(argumentos);
  std::vector<char*> pEnvp = FPonteiros(ambiente);

  int entrada[2] = {-1, -1}, saida[2] = {-1, -1}, erros[2] = {-1, -1}, aviso[2] = {-1, -1};
  // A socket rather than a pipe for standard input: send() with MSG_NOSIGNAL
  // never raises SIGPIPE in the test when the child has gone.
  bool ok = pipe2(aviso, O_CLOEXEC) == 0;
  if (ok && opcoes.Entrada) ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, entrada) == 0;
  if (ok && opcoes.CapturaSaida) ok = pipe2(saida, O_CLOEXEC) == 0 && pipe2(erros, O_CLOEXEC) == 0;
  pid_t pai = getpid();
  pid_t pid = ok ? fork() : -1;
  if (pid == 0)
    PExecutaFilho(pai, pArgv.data(), pEnvp.data(), opcoes.Diretorio.c_str(), entrada[1], saida[1], erros[1],
                  aviso[1]);
  // Saved now, because the closing calls below may change errno.
  int erroInicio = errno;
  PFecha(entrada[1]);
  PFecha(saida[1]);
  PFecha(erros[1]);
  // While the test held this write end itself, the read below would never see the end of the pipe.
  PFecha(aviso[1]);
  entrada_ = entrada[0];
  saidaFd_ = saida[0];
  errosFd_ = erros[0];
  if (pid < 0) {
    PFecha(aviso[0]);
    PFecha(entrada_);
    PFecha(saidaFd_);
    PFecha(errosFd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(erroInicio));
  }
  pid_ = pid;
  int erroFilho = 0;
  ssize_t n;
  // Blocks until exec closes the child's end, which reads as 0 bytes, or until the child sends its
  // errno.
  do n = read(aviso[0], &erroFilho, sizeof erroFilho);
  while (n < 0 && errno == EINTR);
  PFecha(aviso[0]);
  if (n == sizeof erroFilho) {
    // The child is ending by itself and still has to be reaped. The cleanup is done by hand, as no
    // destructor runs for an object whose constructor throws.
    Mata();
    PFecha(entrada_);
    PFecha(saidaFd_);
    PFecha(errosFd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(erroFilho));
  }
}

TProcessoTeste::~TProcessoTeste() {
  Mata();
  PFecha(entrada_);
  PFecha(saidaFd_);
  PFecha(errosFd_);
}

bool TProcessoTeste::Escreve(const std::string& texto) {
  size_t feito = 0;
  while (entrada_ >= 0 && feito < texto.size()) {
    ssize_t n = send(entrada_, texto.data() + feito, texto.size() - feito, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // send may take a part of the text; the loop goes on with the rest.
    feito += static_cast<size_t>(n);
  }
  // False when the input is closed or was never asked for, even for an empty text.
  return entrada_ >= 0;
}

void TProcessoTeste::FechaEntrada() { PFecha(entrada_); }

bool TProcessoTeste::FColetaSaida(std::chrono::milliseconds espera) {
  pollfd fds[2];
  int n = 0;
  for (int fd : {saidaFd_, errosFd_})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (n == 0) {
    // With both pipes closed there is nothing to poll; sleeping keeps the loop in AguardaFim from
    // spinning.
    std::this_thread::sleep_for(espera);
    return false;
  }
  if (poll(fds, n, static_cast<int>(espera.count())) <= 0) return false;
  bool leu = false;
  for (int i = 0; i < n; ++i) {
    // A hang-up sets revents too, so the read below also runs to find the end of the output.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    ssize_t lidos = read(fds[i].fd, buffer, sizeof buffer);
    if (lidos > 0) {
      (fds[i].fd == saidaFd_ ? saida_ : erros_).append(buffer, static_cast<size_t>(lidos));
      leu = true;
    } else if (lidos == 0 || errno != EINTR) {
      // End of output or a real error closes this pipe for good; an interrupted read leaves it for
      // the next round.
      PFecha(fds[i].fd == saidaFd_ ? saidaFd_ : errosFd_);
    }
  }
  return leu;
}

bool TProcessoTeste::FVerificaFim() {
  // Once the child is reaped its pid may belong to another process, so it is not asked for again.
  if (status_) return true;
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  // An exit with 3 gives 3, an end by SIGTERM gives 128 + 15 = 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// Gives an empty result when the limit passes and leaves the child running; stopping it is up to
// the caller.
std::optional<int> TProcessoTeste::AguardaFim(std::chrono::milliseconds limite) {
  auto fim = Relogio::now() + limite;
  while (!FVerificaFim() && Relogio::now() < fim) FColetaSaida(std::chrono::milliseconds(10));
  if (status_) {
    // What the child wrote before it ended; a grandchild that inherited the
    // pipes cannot hold this up, as only what is already there is read.
    while (FColetaSaida(std::chrono::milliseconds(0))) {
    }
  }
  return status_;
}

void TProcessoTeste::Mata() {
  // A negative pid would make kill address a process group or all reachable processes, so nothing
  // is sent without a started child.
  if (pid_ < 0 || FVerificaFim()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  // SIGKILL cannot be caught or ignored, so this wait has no deadline. The result is recorded as
  // 137 without looking at `status`.
  do r = waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  status_ = 128 + SIGKILL;
}

TResultadoProcesso FExecutaProcesso(const std::vector<std::string>& argv, const std::string& entrada,
                                    std::chrono::milliseconds limite, const TOpcoesProcesso& opcoes) {
  TOpcoesProcesso o = opcoes;
  // Both are forced on whatever the caller passed, since the input is written and the output
  // returned here.
  o.Entrada = true;
  o.CapturaSaida = true;
  TProcessoTeste processo(argv, o);
  // The result is ignored on purpose of the loop's design: a child that ends without reading its
  // input still gives its exit code.
  processo.Escreve(entrada);
  // Gives the child its end of input; a program that reads to the end would otherwise run into the
  // limit.
  processo.FechaEntrada();
  std::optional<int> codigo = processo.AguardaFim(limite);
  if (!codigo) {
    processo.Mata();
    throw std::runtime_error(argv[0] + " did not end within " + std::to_string(limite.count()) +
                             " ms; output: " + processo.Saida() + processo.Erros());
  }
  return {*codigo, processo.Saida(), processo.Erros()};
}
