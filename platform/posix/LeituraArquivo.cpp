/*
 * Reads a whole file into memory and reports it as read, absent or failed with the system's text.
 * A failed open is sorted by FFalha; an error after the open counts as a failure.
 */
#include "platform/LeituraArquivo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TLeituraArquivo FFalha(int codigo) {
  TLeituraArquivo r;
  // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
  if (codigo == ENOENT || codigo == ENOTDIR) {
    r.Estado = TLeituraArquivo::leAusente;
  } else {
    r.Estado = TLeituraArquivo::leErro;
    r.Erro = std::strerror(codigo);
  }
  return r;
}

// Appends the whole content of an open descriptor; 0 or the error code.
int FLeDescritor(int fd, std::string& destino) {
  struct stat info;
  if (fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  char bloco[65536];
  for (;;) {
    ssize_t n = read(fd, bloco, sizeof bloco);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    destino.append(bloco, static_cast<size_t>(n));
  }
}
}  // namespace

TLeituraArquivo FLeArquivoInteiro(const std::string& caminho) {
  int fd;
  do {
    fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FFalha(errno);
  TLeituraArquivo r;
  int codigo = FLeDescritor(fd, r.Conteudo);
  close(fd);
  if (codigo != 0) {
    // Blocks read before the error were already appended; a partial content is not handed out.
    r.Conteudo.clear();
    r.Estado = TLeituraArquivo::leErro;
    r.Erro = std::strerror(codigo);
    return r;
  }
  r.Estado = TLeituraArquivo::leLido;
  return r;
}
