/*
 * Supplies process and thread numbers, local time, file appends, system log messages and the owner
 * of a listening TCP port, using POSIX calls and Linux's /proc. Log events go out as datagrams to
 * a socket path that is shared by all threads and guarded by a mutex. The port search runs from
 * cheap to costly: a trial bind, then the kernel's socket tables for inodes, then the descriptors
 * of the processes until one holds such an inode.
 */
#include "platform/Sistema.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <syslog.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/LeituraArquivo.h"

long long FIdProcesso() { return static_cast<long long>(getpid()); }

// The kernel's own thread number, not the pthread handle.
uint32_t FIdThread() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

TDataHoraLocal FDataHoraLocal() { return FDataHoraLocal(std::chrono::system_clock::now()); }

TDataHoraLocal FDataHoraLocal(std::chrono::system_clock::time_point agora) {
  std::time_t segundos = std::chrono::system_clock::to_time_t(agora);
  // The remainder keeps the part within the second: 1700000000123 ms gives 123.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&segundos, &local);
  // struct tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
}

// Returns 0, or the errno of the first step that failed. An empty text still creates the file.
int FAcrescentaArquivo(const std::string& caminho, std::string_view texto) {
  int fd = open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // Where the text begins: a write cut short (a full disk, a size limit) is
  // taken back to here, so the file never ends in part of the text.
  off_t antes = lseek(fd, 0, SEEK_END);
  int erro = antes < 0 ? errno : 0;
  const char* p = texto.data();
  // Without a known starting point a partial text could not be taken back, so nothing is written
  // and control goes straight to the close.
  size_t resta = erro == 0 ? texto.size() : 0;
  while (resta > 0) {
    ssize_t n = write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      erro = errno;
      break;
    }
    // write may take less than it was given: of 100 bytes it takes 60, and the next turn offers
    // the other 40.
    p += n;
    resta -= static_cast<size_t>(n);
  }
  // p has moved only if some bytes went in; a failure on the first write leaves nothing to take
  // back.
  if (erro != 0 && p != texto.data()) {
    int r;
    do r = ftruncate(fd, antes);
    while (r != 0 && errno == EINTR);
  }
  // A failing close is reported too, but does not replace an earlier error.
  if (close(fd) != 0 && erro == 0) erro = errno;
  return erro;
}

void PRegistraErroSistema(const std::string& origem, const std::string& mensagem) {
  openlog(origem.c_str(), LOG_PID, LOG_DAEMON);
  // The message goes through "%s" so that a percent sign in it is not read as a format directive.
  syslog(LOG_ERR, "%s", mensagem.c_str());
  closelog();
  std::string linha = origem + ": " + mensagem + "\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, linha.data(), linha.size());
}

namespace {
std::mutex TravaDestinoSyslog;
// Returns a reference to the shared string, so callers hold TravaDestinoSyslog while they use it.
std::string& FDestinoSyslog() {
  static std::string destino;
  return destino;
}
}  // namespace

// An empty path brings back the default, /dev/log.
void PDefineDestinoSyslog(const std::string& caminho) {
  std::lock_guard<std::mutex> trava(TravaDestinoSyslog);
  FDestinoSyslog() = caminho;
}

// Builds the syslog packet by hand, because syslog() takes no socket path. Every failure drops the
// event silently; the caller is not told.
void PRegistraEventoSistema(const std::string& origem, TGravidadeEvento gravidade, uint32_t idEvento,
                            const std::string& mensagem) {
  std::string destino;
  {
    // The path is copied under the lock, so the lock is not held while sending.
    std::lock_guard<std::mutex> trava(TravaDestinoSyslog);
    destino = FDestinoSyslog().empty() ? std::string("/dev/log") : FDestinoSyslog();
  }
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero; a longer one drops the event.
  if (destino.size() >= sizeof endereco.sun_path) return;
  std::memcpy(endereco.sun_path, destino.c_str(), destino.size() + 1);
  // Facility and severity share one number: LOG_DAEMON is 24 and LOG_ERR 3, so an error is sent as
  // 27.
  const int prioridade = LOG_DAEMON | (gravidade == TGravidadeEvento::Erro     ? LOG_ERR
                                       : gravidade == TGravidadeEvento::Alerta ? LOG_WARNING
                                                                               : LOG_INFO);
  // The time stamp of the syslog protocol, in English whatever the locale.
  static const char* const kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const TDataHoraLocal agora = FDataHoraLocal();
  char carimbo[32];
  // Maps month 1 to index 0 (12 % 12) and month 12 to index 11 (23 % 12). The day is padded with a
  // space, not a zero.
  std::snprintf(carimbo, sizeof carimbo, "%s %2d %02d:%02d:%02d", kMeses[(agora.mes + 11) % 12], agora.dia,
                agora.hora, agora.minuto, agora.segundo);
  // For example "<27>Mar  5 09:07:01 origem[123]: [7] text".
  const std::string pacote = "<" + std::to_string(prioridade) + ">" + carimbo + " " + origem + "[" +
                             std::to_string(getpid()) + "]: [" + std::to_string(idEvento) + "] " + mensagem;
  // Non-blocking: when the receiver's queue is full, the event is lost rather than the caller held
  // up.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  ssize_t n;
  do n = sendto(fd, pacote.data(), pacote.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&endereco),
                sizeof endereco);
  while (n < 0 && errno == EINTR);
  close(fd);
}

namespace {
// The inodes of the sockets that listen on `porta` in one of the kernel's
// tables ("/proc/net/tcp" and "tcp6": "sl local rem st ... uid timeout
// inode", the local address as hex "ADDR:PORT", state 0A for LISTEN).
void PInodesOuvintes(const std::string& tabela, int porta, std::set<std::string>& inodes) {
  TLeituraArquivo leitura = FLeArquivoInteiro(tabela);
  if (leitura.Estado != TLeituraArquivo::leLido) return;
  const std::string& texto = leitura.Conteudo;
  // The table may hold tens of thousands of lines: each is split by hand.
  size_t linha = texto.find('\n');  // after the heading
  // linha is the newline before the line to read; the loop ends at the last newline or after a
  // last line that has none.
  while (linha != std::string::npos && linha + 1 < texto.size()) {
    const size_t inicio = linha + 1;
    linha = texto.find('\n', inicio);
    const size_t fim = linha == std::string::npos ? texto.size() : linha;
    std::string_view campos[10];
    size_t n = 0, p = inicio;
    while (n < 10) {
      p = texto.find_first_not_of(' ', p);
      if (p == std::string::npos || p >= fim) break;
      size_t q = texto.find(' ', p);
      // Cut at the line's end, so that a field never runs into the next line.
      if (q == std::string::npos || q > fim) q = fim;
      campos[n++] = std::string_view(texto).substr(p, q - p);
      p = q;
    }
    if (n < 10 || campos[3] != "0A") continue;
    const size_t doisPontos = campos[1].rfind(':');
    if (doisPontos == std::string_view::npos) continue;
    const std::string portaHex(campos[1].substr(doisPontos + 1));
    // A local address ending in ":1F90" is port 8080. Inode 0 is skipped, as it leads to no
    // descriptor.
    if (std::strtol(portaHex.c_str(), nullptr, 16) == porta && campos[9] != "0") inodes.insert(std::string(campos[9]));
  }
}

// True when the port can be bound on every address of both families, so
// that nothing listens on it: a few calls, where the kernel's tables may
// hold tens of thousands of connections to read through.
bool FPortaLivre(int porta) {
  for (int familia : {AF_INET, AF_INET6}) {
    const int fd = socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;  // no such family here
    int sim = 1;
    // Lets the bind succeed over old connections in TIME_WAIT; on Linux a listening socket still
    // makes it fail.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    int r;
    if (familia == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(porta));
      r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      // Keeps this bind to IPv6 alone; otherwise it would claim the IPv4 port as well.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &sim, sizeof sim);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(porta));
      r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Saved before close, which may change errno.
    const int erro = r == 0 ? 0 : errno;
    close(fd);
    if (erro == EADDRINUSE) return false;
  }
  return true;
}
}  // namespace

// Returns nullopt when no listener is found. When there is one but its process cannot be
// identified, ouvinte is returned as constructed.
std::optional<TOuvintePorta> FOuvintePortaTcp(int porta) {
  if (FPortaLivre(porta)) return std::nullopt;
  std::set<std::string> inodes;
  PInodesOuvintes("/proc/net/tcp", porta, inodes);
  PInodesOuvintes("/proc/net/tcp6", porta, inodes);
  if (inodes.empty()) return std::nullopt;
  TOuvintePorta ouvinte;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return ouvinte;
  while (dirent* processo = readdir(proc)) {
    if (processo->d_name[0] < '1' || processo->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + processo->d_name;
    DIR* fds = opendir((base + "/fd").c_str());
    // The process may have ended, or belong to another user whose descriptors are not readable
    // here.
    if (fds == nullptr) continue;
    bool achou = false;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char alvo[64];
      const ssize_t n = readlink((base + "/fd/" + fd->d_name).c_str(), alvo, sizeof alvo - 1);
      // "socket:[" and "]" take 9 characters, so a shorter link holds no inode; this also catches
      // readlink's -1. From "socket:[12345]", 14 long, the 5 characters at position 8 are taken.
      if (n <= 9) continue;
      const std::string texto(alvo, static_cast<size_t>(n));
      if (texto.rfind("socket:[", 0) == 0 && inodes.count(texto.substr(8, texto.size() - 9))) {
        achou = true;
        break;
      }
    }
    closedir(fds);
    if (!achou) continue;
    ouvinte.Pid = std::atol(processo->d_name);
    TLeituraArquivo nome = FLeArquivoInteiro(base + "/comm");
    if (nome.Estado == TLeituraArquivo::leLido) {
      ouvinte.Nome = nome.Conteudo;
      while (!ouvinte.Nome.empty() && ouvinte.Nome.back() == '\n') ouvinte.Nome.pop_back();
    }
    // The first holder found is the answer, even if several processes share the socket.
    break;
  }
  closedir(proc);
  return ouvinte;
}
