// What the system's service manager is told of the service's life: that it
// is ready, that its service thread still goes round (the manager's
// watchdog), a one-line status, and that it is stopping.
//
// POSIX: systemd's notification protocol (libsystemd's sd_notify, the
// library loaded only when NOTIFY_SOCKET is set), to the socket it names;
// the watchdog's interval comes from WATCHDOG_USEC (for this process only,
// when WATCHDOG_PID names another).
// Without NOTIFY_SOCKET nothing is sent. Windows: the service control
// manager learns of the start and the stop through the service framework,
// and nothing is sent.
//
// Any thread: each call sends one datagram and does not wait for an answer.
// A failure to send is ignored: nothing the service does depends on the
// manager hearing it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class TAvisoGerenciador {
public:
  // Reads the manager's settings from the environment.
  TAvisoGerenciador();

  // Whether a manager listens (POSIX: NOTIFY_SOCKET is set).
  bool Ativo() const { return ativo_; }
  // How often the manager wants a sign of life: half its watchdog's
  // interval; zero when it keeps no watchdog.
  std::chrono::milliseconds IntervaloVida() const { return intervaloVida_; }

  // The service has started; `estado` is its status line.
  void PPronto(const std::string& estado) const;
  // The service thread went round: a sign of life for the watchdog (when
  // the manager keeps one) with the status line.
  void PVivo(const std::string& estado) const;
  // The service is stopping; `estado` is its status line.
  void PParando(const std::string& estado) const;

private:
  struct TRotinas;
  void PEnvia(const std::string& texto) const;

  std::shared_ptr<const TRotinas> rotinas_;
  bool ativo_ = false;
  std::chrono::milliseconds intervaloVida_{0};
};
