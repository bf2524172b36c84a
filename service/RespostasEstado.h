// The answers made from what the supervisor keeps (TQuadroInstancias) for
// machines and fleets: the JSON status, the metrics in the Prometheus text
// format and the health check. Pure functions of a copy of the store: they
// probe nothing and take no lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "service/QuadroInstancias.h"

// Sentrova's own version, as the build sets it.
const char* FVersaoSentrova();

// Who answers: this process.
struct TProcessoSentrova {
  std::string Versao = FVersaoSentrova();
  long long Pid = 0;
};

// A moment as ISO 8601 in UTC to the millisecond: "2026-12-18T09:05:03.120Z".
std::string FMomentoIso8601(std::chrono::system_clock::time_point Momento);
// The moment of such a text, or nothing for another text.
std::optional<std::chrono::system_clock::time_point> FLeMomentoIso8601(const std::string& Texto);

// The JSON status (UTF-8): the service's facts and one object per instance,
// times in ISO 8601 UTC (null when unknown), states and causes by their
// stable names. A byte that is not UTF-8 in a configured text becomes U+FFFD.
std::string FStatusJson(const TQuadroServico& Quadro, const TProcessoSentrova& Processo,
                        std::chrono::system_clock::time_point Agora);

// The metrics in the Prometheus text format 0.0.4: one HELP and one TYPE per
// family, seconds as the unit of time, label values escaped.
std::string FMetricas(const TQuadroServico& Quadro, const TProcessoSentrova& Processo);
// A label value as the text format writes it: '\\', '"' and line feeds escaped.
std::string FEscapaRotulo(const std::string& Valor);

// Whether every enabled instance answers, and one line that says so or
// names the first that does not.
struct TSaude {
  bool Saudavel = true;
  std::string Motivo;
};
TSaude FSaude(const TQuadroServico& Quadro);
