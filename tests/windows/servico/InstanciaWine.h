// An isolated Firebird 3 instance for the Windows tests under Wine, made the
// way the Linux tests make theirs (scripts/firebird-instance.sh): its own
// directory under the Linux /tmp, its own security database and lock
// directory, and a free loopback port. Its server is Linux's; the instance's
// server program is the launcher bin\fbserver.exe, which runs the Linux start
// script (renamed bin/fbserver.sh, so that Wine's lookup of "bin\fbserver"
// finds the launcher) and ends it when the launcher is ended.
//
// Linux-side steps (making the instance, finding its servers, signals,
// fbsvcmgr) run as Linux programs through Wine. Every server of the instance
// is killed and the directory removed when the instance is destroyed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/DiretorioTemporario.h"

class TInstanciaWine {
public:
  // Throws std::runtime_error when the instance cannot be made.
  explicit TInstanciaWine(const std::string& senha = "masterkey");
  ~TInstanciaWine();
  TInstanciaWine(const TInstanciaWine&) = delete;
  TInstanciaWine& operator=(const TInstanciaWine&) = delete;

  // The installation directory as a Windows path, ending in '\'.
  const std::string& Diretorio() const { return diretorio_; }
  // The server program, as Sentrova starts it: Diretorio() + "bin\fbserver".
  std::string Programa() const { return Diretorio() + "bin\\fbserver.exe"; }
  std::string Porta() const { return std::to_string(porta_); }
  // Host "/" port, as Parvex takes it.
  std::string Servidor() const { return "127.0.0.1/" + Porta(); }
  const std::string& Senha() const { return senha_; }

  // True when the Services Manager answers an attach with this instance's
  // password (fbsvcmgr); waits up to `limite` for it.
  bool AguardaServico(std::chrono::milliseconds limite) const;
  // The server's version as its Services Manager reports it; empty when it
  // does not answer.
  std::string VersaoServidor() const;
  // Linux process ids of the servers of this instance that are running (a
  // stopped one included).
  std::vector<long> Servidores() const;
  // Waits until none of `pids` is among Servidores(); false after `limite`.
  bool AguardaFim(const std::vector<long>& pids, std::chrono::milliseconds limite) const;
  // Sends a signal ("STOP", "KILL") to a Linux process; true when sent.
  bool Sinaliza(long pid, const std::string& sinal) const;
  // Kills every server of the instance (SIGKILL) and waits until none is left.
  void Mata();

private:
  // A shell script run by sh with the given arguments; its exit status and
  // what it wrote to its standard output and error.
  long FShell(const std::string& script, const std::vector<std::string>& argumentos,
              std::string* saida = nullptr) const;

  std::string senha_;
  int porta_ = 0;
  TDiretorioTemporario saidas_;  // what the Linux programs wrote
  std::string diretorioUnix_;
  std::string diretorio_;
};
