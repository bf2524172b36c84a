#include "platform/Processo.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LeituraArquivo.h"

#include <string>
#include <vector>

extern char** environ;

namespace {

std::string FTextoErro(int codigo) {
  char texto[256];
  return strerror_r(codigo, texto, sizeof texto);
}

}  // namespace

// ---- The state shared by a TProcesso and the thread that reaps it --------
//
// Each child gets a small detached thread that waits for that one pid.
// Waiting by pid never takes the exit status of another child (a child of
// some other part of the process), and the child is reaped the moment it
// ends. The thread first waits for the end without reaping (the pid stays
// the child's, a zombie at worst), then reaps it with the state's lock held:
// so a signal sent under that lock while the child is not yet marked ended
// always reaches the child itself, never a process that got its pid later.
// Should no thread be available, the child is polled instead (at the next
// start and by every look at its state).
//
// An adopted process (not a child) is known by a pidfd: its thread polls the
// pidfd for the end, and signals go through the pidfd, which names that
// process and no later one with its pid. Its parent reaps it.
struct TProcesso::TEstado {
  pid_t Pid = -1;
  int Pidfd = -1;  // adopted: the pidfd; a child: -1
  std::mutex Trava;
  std::condition_variable Fim;
  bool Terminou = false;
  int Status = 0;
  bool SemColhedor = false;
  std::function<void()> AoTerminar;
  // The read end of the pipe on the child's standard output and error
  // (CapturaSaida), and what was read from it.
  int FdSaida = -1;
  std::string Saida;

  ~TEstado() {
    if (Pidfd >= 0) close(Pidfd);
    if (FdSaida >= 0) close(FdSaida);
  }

  // With Trava held: reaps the child if it has ended, without waiting.
  void PVerificaSemEsperar() {
    if (Terminou) return;
    if (Pidfd >= 0) {
      pollfd evento{Pidfd, POLLIN, 0};
      Terminou = poll(&evento, 1, 0) != 0;
      return;
    }
    int status = 0;
    pid_t r;
    do r = waitpid(Pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return;
    Terminou = true;
    Status = r == Pid ? status : 0;
  }
};

namespace {

using TEstado = TProcesso::TEstado;

// How much of a child's output is kept.
const size_t kLimiteSaida = 4096;

// Reads the child's output pipe: until its end, or, once the child has
// ended (a process it started may still hold the pipe), what is left in
// it. Without `espera`, only what is there now. Only the reaping thread
// (or the poll without one, under Trava) reads it.
void PLeSaida(TEstado& estado, bool espera) {
  if (estado.FdSaida < 0) return;
  bool terminou = false;
  for (;;) {
    pollfd evento{estado.FdSaida, POLLIN, 0};
    const int pronto = poll(&evento, 1, espera && !terminou ? 200 : 0);
    if (pronto < 0 && errno == EINTR) continue;
    if (pronto == 0) {
      if (!espera || terminou) break;
      siginfo_t info{};
      terminou = waitid(P_PID, static_cast<id_t>(estado.Pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                 info.si_pid != 0;
      continue;
    }
    char bloco[1024];
    const ssize_t n = pronto < 0 ? -1 : read(estado.FdSaida, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t cabe = kLimiteSaida - std::min(kLimiteSaida, estado.Saida.size());
    estado.Saida.append(bloco, std::min(cabe, static_cast<size_t>(n)));
  }
}

std::mutex TravaPendentes;
std::vector<std::shared_ptr<TEstado>> Pendentes;

void PMarcaFim(TEstado& estado) {
  std::function<void()> aviso;
  {
    std::lock_guard<std::mutex> trava(estado.Trava);
    PLeSaida(estado, false);
    if (estado.FdSaida >= 0) {
      close(estado.FdSaida);
      estado.FdSaida = -1;
    }
    if (!estado.Terminou && estado.Pidfd >= 0) {
      estado.Terminou = true;
    } else if (!estado.Terminou) {
      int status = 0;
      pid_t r;
      do r = waitpid(estado.Pid, &status, 0);
      while (r < 0 && errno == EINTR);
      estado.Terminou = true;
      estado.Status = r == estado.Pid ? status : 0;
    }
    aviso = std::move(estado.AoTerminar);
  }
  estado.Fim.notify_all();
  if (aviso) aviso();
}

void* FColheFilho(void* argumento) {
  auto* compartilhado = static_cast<std::shared_ptr<TEstado>*>(argumento);
  std::shared_ptr<TEstado> estado = std::move(*compartilhado);
  delete compartilhado;
  PLeSaida(*estado, true);
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(estado->Pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  PMarcaFim(*estado);
  return nullptr;
}

// The watch of an adopted process: its pidfd becomes readable at its end.
void* FVigiaAdotado(void* argumento) {
  auto* compartilhado = static_cast<std::shared_ptr<TEstado>*>(argumento);
  std::shared_ptr<TEstado> estado = std::move(*compartilhado);
  delete compartilhado;
  pollfd evento{estado->Pidfd, POLLIN, 0};
  while (poll(&evento, 1, -1) < 0 && errno == EINTR) {
  }
  PMarcaFim(*estado);
  return nullptr;
}

void PColhePendentes() {
  std::vector<std::shared_ptr<TEstado>> terminados;
  {
    std::lock_guard<std::mutex> trava(TravaPendentes);
    std::erase_if(Pendentes, [&](const std::shared_ptr<TEstado>& estado) {
      std::lock_guard<std::mutex> travaEstado(estado->Trava);
      estado->PVerificaSemEsperar();
      if (estado->Terminou) terminados.push_back(estado);
      return estado->Terminou;
    });
  }
  for (auto& estado : terminados) PMarcaFim(*estado);
}

void PColheQuandoTerminar(const std::shared_ptr<TEstado>& estado, void* (*vigia)(void*) = FColheFilho) {
  pthread_attr_t atributos;
  bool criado = false;
  if (pthread_attr_init(&atributos) == 0) {
    pthread_attr_setdetachstate(&atributos, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&atributos, 256 * 1024);
    pthread_t fio;
    auto* argumento = new std::shared_ptr<TEstado>(estado);
    criado = pthread_create(&fio, &atributos, vigia, argumento) == 0;
    if (!criado) delete argumento;
    pthread_attr_destroy(&atributos);
  }
  if (!criado) {
    estado->SemColhedor = true;
    std::lock_guard<std::mutex> trava(TravaPendentes);
    Pendentes.push_back(estado);
  }
}

// ---- Starting -----------------------------------------------------------

// The file to execute for the command line's program name, or empty.
std::string FResolvePrograma(const std::string& nome) {
  if (nome.find('/') == std::string::npos) return FLocalizaNoPath(nome);
  if (nome.front() == '/') return nome;
  char* atual = getcwd(nullptr, 0);
  if (atual == nullptr) return std::string();
  std::string caminho = std::string(atual) + "/" + nome;
  std::free(atual);
  return caminho;
}

// Why the file cannot be executed, or 0 when it can (as far as can be seen
// before trying).
int FErroPrograma(const std::string& programa) {
  struct stat info;
  if (stat(programa.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode) || access(programa.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

// Descriptors and the working directory of the child: 0 on the null device
// or the read end of `entrada`, 1 and 2 on the null device or the write end
// of `saida`, every other descriptor closed, then the directory change.
bool FPreparaArquivos(posix_spawn_file_actions_t& acoes, const std::string& diretorio, int entrada, int saida) {
  if (entrada >= 0) {
    if (posix_spawn_file_actions_adddup2(&acoes, entrada, 0) != 0) return false;
  } else if (posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0) != 0) {
    return false;
  }
  if (saida >= 0) {
    if (posix_spawn_file_actions_adddup2(&acoes, saida, 1) != 0) return false;
    if (posix_spawn_file_actions_adddup2(&acoes, saida, 2) != 0) return false;
  } else {
    if (posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0) != 0) return false;
    if (posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0) != 0) return false;
  }
  if (posix_spawn_file_actions_addclosefrom_np(&acoes, 3) != 0) return false;
  if (!diretorio.empty() &&
      posix_spawn_file_actions_addchdir_np(&acoes, diretorio.c_str()) != 0)
    return false;
  return true;
}

// The child starts with every signal at its default action and none blocked
// (whatever the service set up for itself), in a session of its own, so a
// signal for the service's process group does not reach it.
bool FPreparaAtributos(posix_spawnattr_t& atributos) {
  sigset_t vazio, todos;
  sigemptyset(&vazio);
  sigfillset(&todos);
  if (posix_spawnattr_setsigmask(&atributos, &vazio) != 0) return false;
  if (posix_spawnattr_setsigdefault(&atributos, &todos) != 0) return false;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID;
  return posix_spawnattr_setflags(&atributos, flags) == 0;
}

// A pipe whose write end already holds `texto` and is closed; the read end
// is returned (close-on-exec), or -1 with `erro` set.
int FPipeComTexto(const std::string& texto, int& erro) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    erro = errno;
    return -1;
  }
  // The text is written before the child exists, so a child that ends early
  // can never leave this write blocked or signalled. It must fit the pipe.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  size_t escrito = 0;
  while (escrito < texto.size()) {
    ssize_t n = write(fds[1], texto.data() + escrito, texto.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      erro = n < 0 ? errno : EIO;
      close(fds[0]);
      close(fds[1]);
      return -1;
    }
    escrito += static_cast<size_t>(n);
  }
  close(fds[1]);
  return fds[0];
}

// The texts as a null-ended array of pointers into them.
std::vector<char*> FVetorC(const std::vector<std::string>& textos) {
  std::vector<char*> vetor;
  for (const std::string& t : textos) vetor.push_back(const_cast<char*>(t.c_str()));
  vetor.push_back(nullptr);
  return vetor;
}

// Starts the program with `ambiente` (the caller's environment when null);
// the child's pid, or -1 with `erro` set.
pid_t FIniciaFilho(const std::string& programa, const std::vector<std::string>& argumentos,
              const std::string& diretorio, int entrada, int saida, const std::vector<std::string>* ambiente,
              int& erro) {
  std::vector<char*> argv = FVetorC(argumentos);
  std::vector<char*> envp = ambiente ? FVetorC(*ambiente) : std::vector<char*>();

  posix_spawn_file_actions_t acoes;
  if ((erro = posix_spawn_file_actions_init(&acoes)) != 0) return -1;
  posix_spawnattr_t atributos;
  if ((erro = posix_spawnattr_init(&atributos)) != 0) {
    posix_spawn_file_actions_destroy(&acoes);
    return -1;
  }
  pid_t pid = -1;
  if (FPreparaArquivos(acoes, diretorio, entrada, saida) && FPreparaAtributos(atributos)) {
    erro = posix_spawn(&pid, programa.c_str(), &acoes, &atributos, argv.data(), ambiente ? envp.data() : environ);
    if (erro != 0) pid = -1;
  } else {
    erro = ENOMEM;
  }
  posix_spawnattr_destroy(&atributos);
  posix_spawn_file_actions_destroy(&acoes);
  return pid;
}

}  // namespace

// ---- Identity and adoption -----------------------------------------------

namespace {

// Sends `sinal` to the process of the state, with its Trava held: through
// the pidfd of an adopted one, by pid to a child not yet reaped.
void PSinaliza(TEstado& estado, int sinal) {
  if (estado.SemColhedor) estado.PVerificaSemEsperar();
  if (estado.Terminou) return;
  if (estado.Pidfd >= 0)
    syscall(SYS_pidfd_send_signal, estado.Pidfd, sinal, nullptr, 0);
  else
    kill(estado.Pid, sinal);
}

}  // namespace

std::optional<TIdentidadeProcesso> FIdentidadeProcesso(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  TLeituraArquivo estado = FLeArquivoInteiro(base + "stat");
  TLeituraArquivo comando = FLeArquivoInteiro(base + "cmdline");
  TLeituraArquivo boot = FLeArquivoInteiro("/proc/sys/kernel/random/boot_id");
  if (estado.Estado != TLeituraArquivo::leLido || comando.Estado != TLeituraArquivo::leLido) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses;
  // the fields from the state on (field 3) follow the last ')'.
  const size_t fecha = estado.Conteudo.rfind(')');
  if (fecha == std::string::npos) return std::nullopt;
  std::vector<std::string> campos;
  size_t i = fecha + 1;
  while (i < estado.Conteudo.size() && campos.size() < 20) {
    while (i < estado.Conteudo.size() && estado.Conteudo[i] == ' ') ++i;
    size_t fim = estado.Conteudo.find(' ', i);
    if (fim == std::string::npos) fim = estado.Conteudo.size();
    if (fim > i) campos.push_back(estado.Conteudo.substr(i, fim - i));
    i = fim;
  }
  // Field 22 is the start time; a zombie (Z) or a dead (X) one runs no more.
  if (campos.size() < 20 || campos[0] == "Z" || campos[0] == "X") return std::nullopt;
  // No command line: a kernel thread, or a process still executing its
  // program (its arguments are not in place yet).
  if (comando.Conteudo.empty()) return std::nullopt;
  std::string idBoot = boot.Estado == TLeituraArquivo::leLido ? boot.Conteudo : std::string();
  while (!idBoot.empty() && (idBoot.back() == '\n' || idBoot.back() == ' ')) idBoot.pop_back();
  return TIdentidadeProcesso{pid, idBoot + ":" + campos[19], std::move(comando.Conteudo)};
}

std::unique_ptr<TProcesso> TProcesso::FAdota(const TIdentidadeProcesso& identidade, std::function<void()> aoTerminar,
                                             std::string& erro) {
  if (identidade.Pid <= 0) {
    erro = "processo inválido";
    return nullptr;
  }
  // The pidfd first: if the identity read afterwards is the expected one and
  // the pidfd still shows the process running, the pidfd names that process.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(identidade.Pid), 0));
  if (pidfd < 0) {
    erro = "processo " + std::to_string(identidade.Pid) + ": " + FTextoErro(errno);
    return nullptr;
  }
  auto estado = std::make_shared<TEstado>();
  estado->Pid = static_cast<pid_t>(identidade.Pid);
  estado->Pidfd = pidfd;
  std::optional<TIdentidadeProcesso> atual = FIdentidadeProcesso(identidade.Pid);
  {
    std::lock_guard<std::mutex> trava(estado->Trava);
    estado->PVerificaSemEsperar();
    if (!atual || estado->Terminou) {
      erro = "processo " + std::to_string(identidade.Pid) + " não está em execução";
      return nullptr;
    }
  }
  if (atual->Inicio != identidade.Inicio || atual->Comando != identidade.Comando) {
    erro = "processo " + std::to_string(identidade.Pid) + " é outro (início ou linha de comando diferentes)";
    return nullptr;
  }
  estado->AoTerminar = std::move(aoTerminar);
  PColheQuandoTerminar(estado, FVigiaAdotado);
  return std::unique_ptr<TProcesso>(new TProcesso(estado));
}

std::optional<TIdentidadeProcesso> TProcesso::Identidade() const {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  const bool semVigia = estado_->SemColhedor || estado_->Pidfd >= 0;
  if (semVigia) estado_->PVerificaSemEsperar();
  if (estado_->Terminou) return std::nullopt;
  // A child is not reaped while Trava is held, so its pid is still its own.
  std::optional<TIdentidadeProcesso> identidade = FIdentidadeProcesso(estado_->Pid);
  // An adopted one still runs after the reading: the reading was its own.
  if (semVigia) estado_->PVerificaSemEsperar();
  if (estado_->Terminou) return std::nullopt;
  return identidade;
}

std::unique_ptr<TProcesso> TProcesso::FInicia(const TInicioProcesso& inicio, std::string& erro) {
  PColhePendentes();
  std::vector<std::string> argumentos = FDivideLinhaComando(inicio.LinhaComando);
  if (argumentos.empty()) {
    erro = "linha de comando vazia";
    return nullptr;
  }
  std::string programa = FResolvePrograma(argumentos.front());
  if (programa.empty()) {
    erro = argumentos.front() + ": " + FTextoErro(ENOENT);
    return nullptr;
  }
  if (int codigo = FErroPrograma(programa); codigo != 0) {
    erro = programa + ": " + FTextoErro(codigo);
    return nullptr;
  }
  int codigo = 0;
  int entrada = -1;
  if (inicio.Entrada) {
    entrada = FPipeComTexto(*inicio.Entrada, codigo);
    if (entrada < 0) {
      erro = FTextoErro(codigo);
      return nullptr;
    }
  }
  int saida[2] = {-1, -1};
  if (inicio.CapturaSaida && pipe2(saida, O_CLOEXEC) != 0) {
    erro = FTextoErro(errno);
    if (entrada >= 0) close(entrada);
    return nullptr;
  }
  pid_t pid = FIniciaFilho(programa, argumentos, inicio.Diretorio, entrada, saida[1],
                           inicio.Ambiente ? &*inicio.Ambiente : nullptr, codigo);
  if (entrada >= 0) close(entrada);
  if (saida[1] >= 0) close(saida[1]);
  if (pid < 0) {
    if (saida[0] >= 0) close(saida[0]);
    erro = programa + ": " + FTextoErro(codigo);
    return nullptr;
  }
  auto estado = std::make_shared<TEstado>();
  estado->Pid = pid;
  estado->FdSaida = saida[0];
  estado->AoTerminar = inicio.AoTerminar;
  PColheQuandoTerminar(estado);
  return std::unique_ptr<TProcesso>(new TProcesso(estado));
}

TProcesso::TProcesso(std::shared_ptr<TEstado> estado) : estado_(std::move(estado)) {}
TProcesso::~TProcesso() = default;

long TProcesso::Pid() const { return estado_->Pid; }

bool TProcesso::Rodando() const {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  if (estado_->SemColhedor) estado_->PVerificaSemEsperar();
  return !estado_->Terminou;
}

bool TProcesso::AguardaFim(std::chrono::milliseconds limite) const {
  // A limit beyond a year is no limit (and would overflow the clock).
  const bool semLimite = limite >= std::chrono::hours(24 * 366);
  auto ate = std::chrono::steady_clock::now() + (semLimite ? std::chrono::hours(24) : limite);
  std::unique_lock<std::mutex> trava(estado_->Trava);
  for (;;) {
    if (estado_->SemColhedor) estado_->PVerificaSemEsperar();
    if (estado_->Terminou) return true;
    auto agora = std::chrono::steady_clock::now();
    if (semLimite && agora >= ate) ate = agora + std::chrono::hours(24);
    if (agora >= ate) return false;
    auto fatia = estado_->SemColhedor ? std::min<std::chrono::steady_clock::duration>(ate - agora,
                                                                                      std::chrono::milliseconds(20))
                                      : ate - agora;
    estado_->Fim.wait_for(trava, fatia);
  }
}

std::optional<int> TProcesso::CodigoSaida() const {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  if (estado_->SemColhedor) estado_->PVerificaSemEsperar();
  if (!estado_->Terminou || estado_->Pidfd >= 0 || !WIFEXITED(estado_->Status)) return std::nullopt;
  return WEXITSTATUS(estado_->Status);
}

std::optional<int> TProcesso::Sinal() const {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  if (estado_->SemColhedor) estado_->PVerificaSemEsperar();
  if (!estado_->Terminou || estado_->Pidfd >= 0 || !WIFSIGNALED(estado_->Status)) return std::nullopt;
  return WTERMSIG(estado_->Status);
}

std::string TProcesso::FDescricaoFim() const {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  if (estado_->SemColhedor) estado_->PVerificaSemEsperar();
  if (!estado_->Terminou) return std::string();
  const int status = estado_->Status;
  if (estado_->Pidfd >= 0) return "terminou";
  if (WIFEXITED(status)) return "saiu com o código " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* nome = sigabbrev_np(WTERMSIG(status));
    return "terminou pelo sinal " + std::to_string(WTERMSIG(status)) +
           (nome ? " (SIG" + std::string(nome) + ")" : std::string());
  }
  return "terminou";
}

std::string TProcesso::SaidaCapturada() const {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  if (!estado_->SemColhedor) return estado_->Terminou ? estado_->Saida : std::string();
  estado_->PVerificaSemEsperar();
  if (!estado_->Terminou) return std::string();
  PLeSaida(*estado_, false);
  return estado_->Saida;
}

void TProcesso::Termina() {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  PSinaliza(*estado_, SIGTERM);
}

void TProcesso::Mata() {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  PSinaliza(*estado_, SIGKILL);
}

// The child was started in a session of its own, so its group's id is its
// pid; while the child is not reaped (Trava held) no other group can have it.
void TProcesso::MataGrupo() {
  std::lock_guard<std::mutex> trava(estado_->Trava);
  if (estado_->SemColhedor) estado_->PVerificaSemEsperar();
  if (!estado_->Terminou && estado_->Pidfd < 0) kill(-estado_->Pid, SIGKILL);
  PSinaliza(*estado_, SIGKILL);
}

std::vector<std::string> FAmbienteProcesso() {
  std::vector<std::string> ambiente;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) ambiente.emplace_back(*e);
  return ambiente;
}

std::string FLocalizaNoPath(const std::string& programa) {
  if (programa.empty() || programa.find('/') != std::string::npos) return std::string();
  const char* variavel = std::getenv("PATH");
  std::string caminhos;
  if (variavel != nullptr) {
    caminhos = variavel;
  } else {
    caminhos.resize(confstr(_CS_PATH, nullptr, 0));
    confstr(_CS_PATH, caminhos.data(), caminhos.size());
    caminhos.resize(caminhos.empty() ? 0 : caminhos.size() - 1);
  }
  size_t inicio = 0;
  while (inicio <= caminhos.size()) {
    size_t fim = caminhos.find(':', inicio);
    if (fim == std::string::npos) fim = caminhos.size();
    std::string diretorio = caminhos.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (diretorio.empty()) continue;
    std::string candidato = diretorio + (diretorio.back() == '/' ? "" : "/") + programa;
    struct stat info;
    if (stat(candidato.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidato.c_str(), X_OK) == 0)
      return candidato;
  }
  return std::string();
}
