/*
 * Replaces a file by writing a ".tmp" beside it and renaming that over the target, so a failed
 * write leaves the old content in place; returns empty on success, else a path and the error.
 */
#include "platform/GravacaoArquivo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string FSubstituiArquivo(const std::string& caminho, std::string_view texto) {
  const std::string temporario = caminho + ".tmp";
  int fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return temporario + ": " + std::strerror(errno);
  int erro = 0;
  const char* p = texto.data();
  size_t resta = texto.size();
  while (resta > 0) {
    ssize_t n = write(fd, p, resta);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      erro = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    resta -= static_cast<size_t>(n);
  }
  // Synced before the rename, or a crash could leave the name on incomplete data.
  if (erro == 0 && fsync(fd) != 0) erro = errno;
  if (close(fd) != 0 && erro == 0) erro = errno;
  if (erro == 0 && rename(temporario.c_str(), caminho.c_str()) != 0) erro = errno;
  if (erro == 0) return std::string();
  unlink(temporario.c_str());
  return caminho + ": " + std::strerror(erro);
}
