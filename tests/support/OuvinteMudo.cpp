/*
 * Listens on a loopback port and keeps accepted connections open without reading or writing.
 */
#include "tests/support/OuvinteMudo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TOuvinteMudo::TOuvinteMudo() : reservada_(std::make_unique<TPortaReservada>()) {
  porta_ = reservada_->Numero();
  escuta_ = FEscutaLoopback(porta_, 64);
}

TOuvinteMudo::TOuvinteMudo(int porta) : porta_(porta), escuta_(FEscutaLoopback(porta, 64)) {}

TOuvinteMudo::~TOuvinteMudo() {
  // The sockets close before the members are destroyed, so a reservation held here ends only after
  // the listening has stopped.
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
