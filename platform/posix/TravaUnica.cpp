/*
 * Holds a named lock between processes through flock on a file whose name is derived from the
 * lock's name. FAdquire tries once without waiting and hands the open descriptor to the
 * TTravaUnica it creates; the destructor closes it, which frees the lock and leaves the file in
 * place. FChaveDiretorio gives one spelling to a directory that can be reached by several paths.
 */
#include "platform/TravaUnica.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FTextoErro(int codigo) {
  char texto[256];
  // The GNU strerror_r returns a pointer that may not be texto, so the result is used, not the
  // buffer.
  return strerror_r(codigo, texto, sizeof texto);
}

bool FDiretorioGravavel(const std::string& diretorio) {
  struct stat info;
  return stat(diretorio.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(diretorio.c_str(), W_OK | X_OK) == 0;
}

// Where the lock files lie: /run/lock, else the temporary directory.
std::string FDiretorioTravas() {
  if (FDiretorioGravavel("/run/lock")) return "/run/lock/";
  const char* temporario = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps back() below off an empty string.
  std::string diretorio = temporario != nullptr && *temporario != '\0' ? temporario : "/tmp";
  if (diretorio.back() != '/') diretorio += '/';
  return diretorio;
}

}  // namespace

TTravaUnica::TResultado TTravaUnica::FAdquire(const std::string& nome, std::unique_ptr<TTravaUnica>& trava,
                                              std::string& erro) {
  std::string arquivo = FDiretorioTravas() + "sentrova-" + FResumoTexto(nome) + ".lock";
  // Close-on-exec, and every start closes the descriptors beyond the
  // standard ones: a started server never holds the lock.
  int fd = open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    erro = arquivo + ": " + FTextoErro(errno);
    return TResultado::Falhou;
  }
  int r;
  do r = flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Kept before close, which may change errno.
    int codigo = errno;
    close(fd);
    if (codigo == EWOULDBLOCK) return TResultado::Ocupada;
    erro = arquivo + ": " + FTextoErro(codigo);
    return TResultado::Falhou;
  }
  // Who holds it, for a person who looks.
  std::string conteudo = std::to_string(getpid()) + "\n" + nome + "\n";
  // Rewritten only once the lock is held, so a refused attempt leaves the holder's text alone.
  // Failing here does not give up the lock.
  if (ftruncate(fd, 0) == 0) {
    ssize_t escrito = write(fd, conteudo.data(), conteudo.size());
    (void)escrito;
  }
  trava.reset(new TTravaUnica(nome, fd));
  return TResultado::Adquirida;
}

TTravaUnica::~TTravaUnica() { close(static_cast<int>(recurso_)); }

std::string FChaveDiretorio(const std::string& diretorio) {
  std::string chave = diretorio;
  // realpath fails for a directory that does not exist; the path then stays as given.
  if (char* real = realpath(diretorio.c_str(), nullptr)) {
    chave = real;
    std::free(real);
  }
  if (chave.empty() || chave.back() != '/') chave += '/';
  return chave;
}
