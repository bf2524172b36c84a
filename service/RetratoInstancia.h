// What the supervisor keeps of each instance for those who ask how it goes
// (the JSON status, the metrics, the health check, `Sentrova /STATUS`),
// kept up to date by the events, the probes, enable and disable, so that
// an answer never probes a server nor waits for one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "service/EventoInstancia.h"

// The state an instance is in, as shown.
enum class TSituacaoInstancia {
  Desabilitada,   // disabled: nothing is started or probed
  Carencia,       // in the grace period after an enable: not judged yet
  Iniciando,      // a server was started and has its start allowance
  Respondendo,    // the last probe attached
  SemResposta,    // the last probe got no answer, or nothing listens
  LoginRecusado,  // the server answers and refuses the credentials
  EmRecuo,        // starts keep failing: the next one waits
  PortaOcupada,   // another program holds the port
};

// "disabled", "grace", "starting", "answering", "not_answering",
// "login_refused", "backing_off", "port_taken".
const char* FNomeSituacao(TSituacaoInstancia Situacao);

struct TRetratoInstancia {
  using Momento = std::chrono::system_clock::time_point;

  std::string ID;
  std::string Endereco;
  std::string Porta;
  bool Habilitada = false;
  TSituacaoInstancia Situacao = TSituacaoInstancia::Desabilitada;
  long long Pid = 0;                     // the server's, 0 when none is known
  std::optional<Momento> InicioServidor; // when that server was started (or found)
  // Starts after the first, by cause (indexed by TCausaInicio).
  std::array<std::uint64_t, 5> Reinicios{};
  std::optional<Momento> MomentoUltimaFalha;
  std::string UltimaFalha;               // one line, never a credential
  std::optional<Momento> MomentoUltimaSonda;
  std::chrono::microseconds DuracaoUltimaSonda{0};
  std::optional<Momento> MomentoUltimoSucesso;
  // From the last probe that attached.
  std::string VersaoServidor;
  std::int32_t NumConexoes = 0;
  std::int32_t NumBancos = 0;
};
