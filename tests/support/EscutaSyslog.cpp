/*
 * Receives the system log on a Unix datagram socket in a temporary directory. A reader thread
 * appends each datagram to entradas_ under trava_, and the queries work on copies of that list.
 * Setup ends with switching the log over, and teardown begins with switching it back.
 */
#include "tests/support/EscutaSyslog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/Sistema.h"
#include "tests/support/Espera.h"

TEscutaSyslog::TEscutaSyslog() {
  const std::string caminho = dir_ / "log";
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL as well, hence >= and not >.
  if (fd_ < 0 || caminho.size() >= sizeof endereco.sun_path)
    throw std::runtime_error("no syslog socket: " + caminho);
  std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
    close(fd_);
    throw std::runtime_error("bind " + caminho + ": " + std::strerror(errno));
  }
  // Room for bursts: the platform's writer never waits for the reader.
  int tamanho = 4 * 1024 * 1024;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &tamanho, sizeof tamanho);
  leitor_ = std::thread([this] {
    std::vector<char> bloco(64 * 1024);
    while (!fim_) {
      pollfd evento{fd_, POLLIN, 0};
      // Wakes up every 50 ms at the latest, so that the destructor's fim_ is noticed even when
      // nothing arrives.
      if (poll(&evento, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, bloco.data(), bloco.size(), 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> trava(trava_);
      entradas_.emplace_back(bloco.data(), static_cast<size_t>(n));
    }
  });
  PDefineDestinoSyslog(caminho);
}

TEscutaSyslog::~TEscutaSyslog() {
  PDefineDestinoSyslog("");
  fim_ = true;
  leitor_.join();
  // Only after the join, as the reader still uses the descriptor until then.
  close(fd_);
}

std::vector<std::string> TEscutaSyslog::Entradas() const {
  std::lock_guard<std::mutex> trava(trava_);
  return entradas_;
}

std::vector<std::string> TEscutaSyslog::Com(const std::string& trecho) const {
  std::vector<std::string> com;
  for (const std::string& e : Entradas())
    if (e.find(trecho) != std::string::npos) com.push_back(e);
  return com;
}

bool TEscutaSyslog::Aguarda(const std::string& trecho, size_t n, std::chrono::milliseconds limite) const {
  // Counts entries since construction, not since this call.
  return FEsperaAte([&] { return Com(trecho).size() >= n; }, limite);
}
