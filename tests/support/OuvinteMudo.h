// A TCP listener on a reserved loopback port that accepts connections and
// never answers: what a client meets at a hung server. Connections are
// accepted by the kernel at once and kept open until the listener ends.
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
  // Throws std::runtime_error when the port cannot be listened on.
  TOuvinteMudo();
  ~TOuvinteMudo();
  TOuvinteMudo(const TOuvinteMudo&) = delete;
  TOuvinteMudo& operator=(const TOuvinteMudo&) = delete;

  int Porta() const { return porta_.Numero(); }
  // Host "/" port, as the Services Manager connection and Parvex take it.
  std::string Servidor() const { return "127.0.0.1/" + porta_.Texto(); }
  // Waits up to `limite` for a client to connect and takes its connection
  // (kept open, never answered); false when none came.
  bool AguardaConexao(std::chrono::milliseconds limite);

private:
  TPortaReservada porta_;
  int escuta_ = -1;
  std::vector<int> conexoes_;
};
