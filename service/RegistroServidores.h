// The record of the servers that Sentrova started, so that a Sentrova
// started again on the same application directory finds those that still
// run, whatever ended the one before (a kill, a crash, a restart by the
// system's service manager).
//
// The record is one file in the application directory,
// ServidoresIniciados.txt, rewritten whole (FSubstituiArquivo) at every
// change: per server, its instance, the command line it was started with,
// and its identity as the system reports it (pid, start time, command line).
// It holds no credential.
//
// At an enable, before any start, FAdotaAnteriores takes over each recorded
// server that is still that same process (FAdota checks its start time and
// command line) and is still what its instance's command line starts now:
// adopted, it keeps its databases up across the restart of Sentrova and is
// supervised like a started one. Any other recorded server that still runs
// (an instance no longer configured or configured otherwise, a second one
// of one instance) is to be ended. A recorded pid that names another process
// now is never touched.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Processo.h"

// One server as recorded.
struct TServidorRegistrado {
  std::string ID;            // its instance
  std::string LinhaComando;  // the command line it was started with
  TIdentidadeProcesso Identidade;
  bool operator==(const TServidorRegistrado&) const = default;
};

class TRegistroServidores {
public:
  // `DiretorioAplicacao` ends with the directory separator.
  explicit TRegistroServidores(const std::string& DiretorioAplicacao);

  const std::string& Arquivo() const { return Arquivo_; }
  // The recorded servers. A missing or unreadable file gives none; a line
  // that cannot be read is skipped.
  std::vector<TServidorRegistrado> FLe() const;
  // Replaces the record with `Servidores`. Returns empty, or the system's
  // message (the record is then as before).
  std::string FGrava(const std::vector<TServidorRegistrado>& Servidores) const;

private:
  std::string Arquivo_;
};

// A recorded server that still runs, taken over.
struct TServidorAdotado {
  TServidorRegistrado Registro;
  std::unique_ptr<TProcesso> Processo;
};

// What became of the recorded servers.
struct TServidoresAnteriores {
  std::vector<TServidorAdotado> Adotados;  // at most one per instance
  std::vector<TServidorAdotado> AEncerrar;
};

// Takes over each recorded server that still runs as that process. One is
// kept (Adotados) when `LinhaAtual(ID)` (the command line its instance is
// started with now, nothing for an instance not configured) equals its
// recorded one and no earlier one of its instance was kept; the others are
// put in AEncerrar. `AoTerminar(registro)` gives what to call at the end of
// a kept one (see TProcesso::FAdota); it is asked before the process is
// checked, so also for one that is then left alone.
TServidoresAnteriores FAdotaAnteriores(
    const std::vector<TServidorRegistrado>& Registrados,
    const std::function<std::optional<std::string>(const std::string& ID)>& LinhaAtual,
    const std::function<std::function<void()>(const TServidorRegistrado&)>& AoTerminar);

// Ends the servers (as a stop ends started ones: SIGTERM, or at once on
// Windows; SIGKILL after `Limite`) and waits for their end.
void PEncerraAnteriores(std::vector<TServidorAdotado>& Servidores, std::chrono::milliseconds Limite);
