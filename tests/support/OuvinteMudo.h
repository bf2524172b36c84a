// A TCP listener on a loopback port that accepts connections and never
// answers: what a client meets at a hung server, or at another program
// holding an instance's port. Connections are accepted by the kernel at once
// and kept open until the listener ends.
//
//   TOuvinteMudo mudo;
//   TConexaoServicos c; c.SetServidor(mudo.Servidor());   // "127.0.0.1/<port>"
//   ...                                                   // the attach waits for a reply
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PortaReservada.h"

class TOuvinteMudo {
public:
  // On a port reserved for it. Throws std::runtime_error when the port
  // cannot be listened on.
  TOuvinteMudo();
  // On the given port (one the test reserved for something else, e.g. an
  // instance's). Throws std::runtime_error when it cannot be listened on.
  explicit TOuvinteMudo(int porta);
  ~TOuvinteMudo();
  TOuvinteMudo(const TOuvinteMudo&) = delete;
  TOuvinteMudo& operator=(const TOuvinteMudo&) = delete;

  int Porta() const { return porta_; }
  // Host "/" port, as the Services Manager connection and Parvex take it.
  std::string Servidor() const { return "127.0.0.1/" + std::to_string(porta_); }
  // Waits up to `limite` for a client to connect and takes its connection
  // (kept open, never answered); false when none came.
  bool AguardaConexao(std::chrono::milliseconds limite);

private:
  std::unique_ptr<TPortaReservada> reservada_;
  int porta_ = 0;
  int escuta_ = -1;
  std::vector<int> conexoes_;
};
