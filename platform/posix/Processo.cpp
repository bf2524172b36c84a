#include "platform/Processo.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {


// ---- Reaping of children nobody waits for ---------------------------------
//
// Each child started without waiting gets a small detached thread that waits
// for that one pid. Waiting by pid never takes the exit status of another
// child (a waited call of FIniciaProcesso, or a child of some other part of
// the process), and the child is reaped the moment it ends. The service keeps
// only a handful of such children alive at once (one server per instance),
// so a thread each costs little. Should no thread be available, the pid is
// kept and reaped without blocking at the next start.

std::mutex TravaPendentes;
std::vector<pid_t> Pendentes;

void PAguardaFim(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void* FColheFilho(void* argumento) {
  PAguardaFim(static_cast<pid_t>(reinterpret_cast<intptr_t>(argumento)));
  return nullptr;
}

void PColhePendentes() {
  std::lock_guard<std::mutex> trava(TravaPendentes);
  std::erase_if(Pendentes, [](pid_t pid) {
    pid_t r;
    do r = waitpid(pid, nullptr, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0;  // ended (reaped) or no longer ours
  });
}

void PColheQuandoTerminar(pid_t pid) {
  pthread_attr_t atributos;
  bool criado = false;
  if (pthread_attr_init(&atributos) == 0) {
    pthread_attr_setdetachstate(&atributos, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&atributos, 256 * 1024);
    pthread_t fio;
    criado = pthread_create(&fio, &atributos, FColheFilho,
                            reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
    pthread_attr_destroy(&atributos);
  }
  if (!criado) {
    std::lock_guard<std::mutex> trava(TravaPendentes);
    Pendentes.push_back(pid);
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

// Descriptors and the working directory of the child: 0, 1 and 2 on the null
// device, every other descriptor closed, then the directory change.
bool FPreparaArquivos(posix_spawn_file_actions_t& acoes, const std::string& diretorio) {
  if (posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0) != 0) return false;
  if (posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0) != 0) return false;
  if (posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0) != 0) return false;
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

// Starts the program; the child's pid, or -1.
pid_t FInicia(const std::string& programa, const std::vector<std::string>& argumentos,
              const std::string& diretorio) {
  std::vector<char*> argv;
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t acoes;
  if (posix_spawn_file_actions_init(&acoes) != 0) return -1;
  posix_spawnattr_t atributos;
  if (posix_spawnattr_init(&atributos) != 0) {
    posix_spawn_file_actions_destroy(&acoes);
    return -1;
  }
  pid_t pid = -1;
  if (FPreparaArquivos(acoes, diretorio) && FPreparaAtributos(atributos)) {
    if (posix_spawn(&pid, programa.c_str(), &acoes, &atributos, argv.data(), environ) != 0)
      pid = -1;
  }
  posix_spawnattr_destroy(&atributos);
  posix_spawn_file_actions_destroy(&acoes);
  return pid;
}

bool FTerminouComSucesso(pid_t pid) {
  int estado = 0;
  pid_t r;
  do r = waitpid(pid, &estado, 0);
  while (r < 0 && errno == EINTR);
  return r == pid && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

}  // namespace

bool FIniciaProcesso(const std::string& linhaComando, const std::string& diretorio, bool espera) {
  PColhePendentes();
  std::vector<std::string> argumentos = FDivideLinhaComando(linhaComando);
  if (argumentos.empty()) return false;
  std::string programa = FResolvePrograma(argumentos.front());
  if (programa.empty()) return false;
  pid_t pid = FInicia(programa, argumentos, diretorio);
  if (pid < 0) return false;
  if (espera) return FTerminouComSucesso(pid);
  PColheQuandoTerminar(pid);
  return false;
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
