// A free TCP port on the loopback interface, reserved for one test.
//
// The port is chosen from 20000-29999 (below the kernel's range for outgoing
// connections, so no client socket takes it meanwhile). Nothing listens on it
// when it is reserved, and no other TPortaReservada on this machine, in any
// process, holds it until this one is destroyed (an flock on a file under
// /tmp/sentrova-portas/). Tests running in parallel therefore never share one.
#pragma once

#include <chrono>
#include <string>

class TPortaReservada {
public:
  // Throws std::runtime_error when no port is free.
  TPortaReservada();
  ~TPortaReservada();
  TPortaReservada(const TPortaReservada&) = delete;
  TPortaReservada& operator=(const TPortaReservada&) = delete;

  int Numero() const { return numero_; }
  std::string Texto() const { return std::to_string(numero_); }

private:
  int numero_ = 0;
  int trava_ = -1;
};

// A TCP socket of this process listening on 127.0.0.1:porta with a queue
// of `fila` connections, which the kernel accepts until it is full; the
// caller closes it. Throws std::runtime_error when the port cannot be
// listened on.
int FEscutaLoopback(int porta, int fila);

// True when something accepts TCP connections on 127.0.0.1:porta.
bool FPortaAberta(int porta);
// Waits until the port is open (aberta true) or closed (false); false when
// it is not so within `limite`.
bool FAguardaPorta(int porta, bool aberta, std::chrono::milliseconds limite);
