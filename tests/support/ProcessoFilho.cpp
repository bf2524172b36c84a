/*
 * Starts a program with posix_spawn, its input at /dev/null and its output in files, so it cannot
 * stall on a full pipe and its output can be read while it runs. Rodando is where the child is
 * reaped and its result stored in status_; EsperaFim and the destructor both go through it. A
 * status_ of -1 means not reaped yet. Saida and Erros read the files anew on each call, so the
 * directory must still exist then.
 */
#include "tests/support/ProcessoFilho.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/DiretorioTemporario.h"

extern char** environ;

TProcessoFilho::TProcessoFilho(const std::vector<std::string>& argv, const std::string& diretorio,
                               const std::vector<std::string>& ambiente) {
  std::string nome = std::filesystem::path(argv.at(0)).filename().string();
  std::string base = diretorio + (diretorio.empty() || diretorio.back() == '/' ? "" : "/");
  arquivoSaida_ = base + nome + ".stdout";
  arquivoErros_ = base + nome + ".stderr";

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, arquivoSaida_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&acoes, 2, arquivoErros_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in the order they were added: the output files are opened before the directory
  // changes, so a relative `diretorio` is resolved from the test's directory for both. A relative
  // argv[0] is looked up from the new directory.
  posix_spawn_file_actions_addchdir_np(&acoes, diretorio.c_str());
  // The test's own signal mask must not reach the child.
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vazio;
  sigemptyset(&vazio);
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Keeps the '=' so that whole names are compared: "AB=1" gives "AB=", which differs from the
  // "A=" of "A=1".
  auto fNome = [](const std::string& entrada) { return entrada.substr(0, entrada.find('=') + 1); };
  std::vector<std::string> entradas;
  for (char** e = environ; *e; ++e)
    if (std::none_of(ambiente.begin(), ambiente.end(), [&](const std::string& a) { return fNome(a) == fNome(*e); }))
      entradas.push_back(*e);
  entradas.insert(entradas.end(), ambiente.begin(), ambiente.end());
  std::vector<char*> env;
  // Pointers are taken once `entradas` is complete, as a later insertion could move the strings.
  for (std::string& e : entradas) env.push_back(e.data());
  env.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] has to be a path.
  int erro = posix_spawn(&pid_, args[0], &acoes, &atributos, args.data(), env.data());
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  if (erro != 0) throw std::runtime_error("cannot start " + argv[0]);
}

TProcessoFilho::~TProcessoFilho() {
  if (Rodando()) {
    kill(pid_, SIGKILL);
    EsperaFim(std::chrono::seconds(10));
  }
}

void TProcessoFilho::Sinaliza(int sinal) const { kill(pid_, sinal); }

bool TProcessoFilho::Rodando() {
  // A reaped pid may be given to another process, so waitpid is not called again once the result
  // is known.
  if (status_ != -1) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  // An exit with 3 gives 3, an end by SIGKILL gives 128 + 9 = 137. 255 stands for a failed
  // waitpid, for instance when the child was reaped elsewhere.
  status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : 255;
  return false;
}

int TProcessoFilho::EsperaFim(std::chrono::milliseconds limite) {
  if (FEsperaAte([this] { return !Rodando(); }, limite)) return status_;
  kill(pid_, SIGKILL);
  // Waits again so that the killed child is reaped and does not stay a zombie. The caller gets -1,
  // though status_ then holds the real result.
  FEsperaAte([this] { return !Rodando(); }, std::chrono::seconds(10));
  return -1;
}

std::string TProcessoFilho::Saida() const { return FLeArquivo(arquivoSaida_); }
std::string TProcessoFilho::Erros() const { return FLeArquivo(arquivoErros_); }

int FExecutaAteOFim(const std::vector<std::string>& argv, const std::string& diretorio,
                    std::string* saida, std::string* erros, std::chrono::milliseconds limite) {
  TProcessoFilho p(argv, diretorio);
  int status = p.EsperaFim(limite);
  // After a missed deadline the files still give what the program wrote before it was killed.
  if (saida) *saida = p.Saida();
  if (erros) *erros = p.Erros();
  return status;
}

std::string FCopiaPrograma(const std::string& nome, const std::string& diretorio) {
  // `diretorio` must not be empty, since back() needs a character.
  std::string destino = diretorio + (diretorio.back() == '/' ? "" : "/") + nome;
  std::filesystem::copy_file(std::string(SENTROVA_BIN_DIR) + "/" + nome, destino,
                             std::filesystem::copy_options::overwrite_existing);
  return destino;
}
