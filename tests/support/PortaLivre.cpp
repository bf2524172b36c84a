/*
 * Finds a free loopback port by binding to port 0, and probes a port by connecting to it.
 */
#include "tests/support/PortaLivre.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
sockaddr_in FEndereco(int porta) {
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<uint16_t>(porta));
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return endereco;
}
}  // namespace

int FPortaLivre() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endereco = FEndereco(0);
  socklen_t tamanho = sizeof endereco;
  // Port 0 lets the kernel choose; getsockname then writes the chosen number into endereco.
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
    if (s >= 0) close(s);
    throw std::runtime_error("no free port");
  }
  // The port is not held from here on; the number tells what was free at this moment.
  close(s);
  return ntohs(endereco.sin_port);
}

bool FPortaAberta(int porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in endereco = FEndereco(porta);
  bool aberta = connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
  close(s);
  return aberta;
}
