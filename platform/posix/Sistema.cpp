#include "platform/Sistema.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <syslog.h>
#include <sys/syscall.h>
#include <unistd.h>

long long FIdProcesso() { return static_cast<long long>(getpid()); }

uint32_t FIdThread() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

TDataHoraLocal FDataHoraLocal() {
  auto agora = std::chrono::system_clock::now();
  std::time_t segundos = std::chrono::system_clock::to_time_t(agora);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&segundos, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
}

int FAcrescentaArquivo(const std::string& caminho, std::string_view texto) {
  int fd = open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // Where the text begins: a write cut short (a full disk, a size limit) is
  // taken back to here, so the file never ends in part of the text.
  off_t antes = lseek(fd, 0, SEEK_END);
  int erro = antes < 0 ? errno : 0;
  const char* p = texto.data();
  size_t resta = erro == 0 ? texto.size() : 0;
  while (resta > 0) {
    ssize_t n = write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      erro = errno;
      break;
    }
    p += n;
    resta -= static_cast<size_t>(n);
  }
  if (erro != 0 && p != texto.data()) {
    int r;
    do r = ftruncate(fd, antes);
    while (r != 0 && errno == EINTR);
  }
  if (close(fd) != 0 && erro == 0) erro = errno;
  return erro;
}

void PRegistraErroSistema(const std::string& origem, const std::string& mensagem) {
  openlog(origem.c_str(), LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", mensagem.c_str());
  closelog();
  std::string linha = origem + ": " + mensagem + "\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, linha.data(), linha.size());
}
