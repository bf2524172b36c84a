#include "tests/support/OuvinteMudo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TOuvinteMudo::TOuvinteMudo() {
  escuta_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (escuta_ < 0) throw std::runtime_error("socket");
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<uint16_t>(porta_.Numero()));
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || listen(escuta_, 64) != 0) {
    close(escuta_);
    throw std::runtime_error("cannot listen on port " + porta_.Texto());
  }
}

TOuvinteMudo::~TOuvinteMudo() {
  for (int c : conexoes_) close(c);
  close(escuta_);
}

bool TOuvinteMudo::AguardaConexao(std::chrono::milliseconds limite) {
  pollfd espera{escuta_, POLLIN, 0};
  if (poll(&espera, 1, static_cast<int>(limite.count())) != 1) return false;
  int conexao = accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conexao < 0) return false;
  conexoes_.push_back(conexao);
  return true;
}
