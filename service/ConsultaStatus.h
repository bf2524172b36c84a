// `Sentrova /STATUS`: asks the running service, on its maintenance port over
// loopback, for /status.json, and makes one line per instance of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The exit statuses of /STATUS.
inline constexpr int StatusTodasRespondem = 0;      // every enabled instance answers
inline constexpr int StatusAlgumaNaoResponde = 1;   // an enabled instance does not
inline constexpr int StatusServicoNaoResponde = 3;  // no answer from the service

// How long /STATUS waits for the service, all told.
inline constexpr std::chrono::seconds PrazoConsultaStatus{5};

struct TResultadoStatus {
  int Codigo = StatusServicoNaoResponde;
  std::vector<std::string> Linhas;  // for standard output, or the error for standard error
};

// The body of a 200 answer to GET /status.json from endereco:porta (a dotted
// IPv4 address), or nothing, with `erro` saying why, when none came within
// `prazo` (connect, request and answer together).
std::optional<std::string> FPedeStatusJson(const std::string& endereco, uint16_t porta,
                                           std::chrono::milliseconds prazo, std::string& erro);

// The lines for a /status.json text: a header, then per instance its ID,
// address:port, state, process id, time since its server started, restarts,
// connections and last failure. Codigo: StatusTodasRespondem or
// StatusAlgumaNaoResponde; StatusServicoNaoResponde for a text that is not
// such a status.
TResultadoStatus FInterpretaStatus(const std::string& json);

// Reads the maintenance port and address of the Sentrova.ini `arquivoIni`,
// asks the service (over 127.0.0.1 when it listens on every address) and
// interprets its answer.
TResultadoStatus FConsultaStatus(const std::string& arquivoIni, std::chrono::milliseconds prazo = PrazoConsultaStatus);
