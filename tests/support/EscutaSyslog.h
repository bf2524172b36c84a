// A syslog socket of the test's own: a Unix datagram socket in a temporary
// directory that the platform's system log writes to while it lives
// (PDefineDestinoSyslog), read on a thread of its own, so that a test sees
// every entry that Sentrova sends to syslog, as syslog would get it.
//
//   TEscutaSyslog syslog;
//   ... // events
//   syslog.Aguarda([](auto& e) { return e.find("[1002] ") != npos; }, 10s);
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DiretorioTemporario.h"

class TEscutaSyslog {
public:
  // Throws std::runtime_error when the socket cannot be made.
  TEscutaSyslog();
  // The system log goes back to /dev/log.
  ~TEscutaSyslog();
  TEscutaSyslog(const TEscutaSyslog&) = delete;
  TEscutaSyslog& operator=(const TEscutaSyslog&) = delete;

  // Every datagram received so far, whole.
  std::vector<std::string> Entradas() const;
  // Those that hold `trecho`.
  std::vector<std::string> Com(const std::string& trecho) const;
  // Waits up to `limite` until `n` entries hold `trecho`.
  bool Aguarda(const std::string& trecho, size_t n, std::chrono::milliseconds limite) const;

private:
  TDiretorioTemporario dir_;
  int fd_ = -1;
  std::atomic<bool> fim_{false};
  mutable std::mutex trava_;
  std::vector<std::string> entradas_;
  std::thread leitor_;
};
