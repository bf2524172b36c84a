// The watchdog's record of one instance: what it knows of the instance's
// server and what it is to do next, as a small state machine.
//
// The supervisor owns one per instance and drives it on the service thread:
// it tells the record of each start, each end of a started server and each
// probe's result, and asks it whether to probe now and whether to start the
// server again. The record itself starts, probes and ends nothing, and takes
// the time from its caller, so that it can be driven by hand.
//
// Phases:
//  - Parada: the instances are disabled (or the watchdog is off); nothing is
//    probed or judged.
//  - Iniciando: Sentrova started the server. It is probed once a tick with
//    a single quiet attempt that judges nothing, until it answers (Vigiada),
//    its start allowance passes (Vigiada), or it ends (a death check, below).
//  - Vigiada: every tick's probe judges it: no answer (nothing reachable, or
//    no answer within the deadline) starts it again.
//  - Alheia: a server Sentrova did not just start (its start failed, or it
//    was found running). The grace period delays its judgement: meanwhile
//    it is not probed at all.
//
// The end of the server Sentrova last started is a death check: the
// instance is probed at once, outside the ticks, and judged, grace period or
// not. The first death check after the watchdog started the server again
// waits for the restart interval since that start, so that a server that
// keeps dying is started again at most once per interval (the ticks go on
// judging it meanwhile); any other is made at once. A probe's result that
// failed on Sentrova's own side (FalhaLocal) judges nothing.
//
// Backing off: the record counts the starts in a row whose server never
// answered (a start that failed counts too). With a most delay set
// (PDefineRecuoMaximo, RESTARTDELAYMAX), the next start after n such starts
// (n >= 2) waits 1 s, 2 s, 4 s, ... (2^(n-2) s, up to the most) from the
// last one; after a server that answered, or after one start without an
// answer, it is made at once (the first restart after a death or a freeze).
// Once the instance has answered without a break for RespostaEstavel, the
// count is back to 0. Without a most delay (0) nothing is held back.
#pragma once

#include <chrono>

// What a probe of one instance found.
enum class TResultadoSonda {
  Ativo,        // an attach succeeded: the server answers
  Recusado,     // the server answered with a login refusal: it runs, with
                // other credentials than the configured ones
  SemResposta,  // an attempt got no answer within the deadline: a server
                // that accepts connections and does not answer (hung)
  ForaDoAr,     // every attempt failed otherwise (nothing listens, ...)
  FalhaLocal,   // an attempt failed on Sentrova's own side (a credential the
                // client cannot send, no descriptor, no memory): it says
                // nothing about the server
};

class TEstadoInstancia {
public:
  using Instante = std::chrono::steady_clock::time_point;

  enum class TFase { Parada, Iniciando, Vigiada, Alheia };
  // The probe to make: none, one quiet attempt that judges nothing, or the
  // watchdog's full probe whose failure starts the server again.
  enum class TSonda { Nenhuma, Tentativa, Julgamento };

  // How long an instance answers without a break before its count of
  // starts without an answer is back to 0.
  static constexpr std::chrono::seconds RespostaEstavel{30};

  // `intervaloReinicio`: the least time between two starts by a death check.
  explicit TEstadoInstancia(std::chrono::milliseconds intervaloReinicio = std::chrono::seconds(1));

  // The most a start is held back (0: never; the default).
  void PDefineRecuoMaximo(std::chrono::milliseconds maximo) { recuoMaximo_ = maximo; }
  // How long the next start must still wait at `agora` (0: it may be made now).
  std::chrono::milliseconds FEsperaInicio(Instante agora) const;
  // The delay of the next start, counted from the last one.
  std::chrono::milliseconds FAtrasoInicio() const;
  // The starts in a row whose server never answered, the last one included
  // when it has not answered (yet).
  unsigned FIniciosSemResposta() const;
  // The server of the last start ended (a death check is or was due).
  bool ServidorTerminou() const { return terminou_; }

  // Sentrova started the server at `agora`; it gets `permissao` to answer.
  // `reinicio`: a start by the watchdog (not the enable's), from which the
  // restart interval counts. Returns the start's number, which its end is
  // announced with.
  unsigned long FIniciado(Instante agora, std::chrono::milliseconds permissao, bool reinicio);
  // A start was tried at `agora` and failed.
  void PInicioFalhou(Instante agora, bool reinicio);
  // The server runs, but Sentrova did not just start it.
  void PAlheio();
  // Disabled: nothing is probed or judged until the next start.
  void PParada();
  // The server of start `inicio` ended. Only the last start's end counts.
  void PFimServidor(unsigned long inicio);

  // Which probe to make now: `tick` for the watchdog's tick, false for a
  // death check between ticks. A probe returned other than Nenhuma is in
  // flight until FConcluiSonda; no other is given meanwhile.
  TSonda FIniciaSonda(Instante agora, bool tick, bool carencia);
  // The result of the probe in flight, of kind `sonda`. True when the
  // server is to be started again now.
  bool FConcluiSonda(TSonda sonda, TResultadoSonda resultado, Instante agora, bool carencia);

  TFase Fase() const { return fase_; }
  bool SondaEmVoo() const { return emVoo_; }
  // The number of the last start (0 before any).
  unsigned long InicioAtual() const { return inicio_; }
  // A death check waits for its probe (at once, or after the restart interval).
  bool VerificacaoPendente() const { return verificacaoPendente_; }

private:
  void PMarcaInicio(Instante agora, bool reinicio);
  void PRespondeu(Instante agora);

  std::chrono::milliseconds intervaloReinicio_;
  TFase fase_ = TFase::Parada;
  bool emVoo_ = false;
  bool verificacaoPendente_ = false;
  unsigned long inicio_ = 0;
  bool reiniciou_ = false;  // the watchdog started it: ultimoReinicio_ holds when
  Instante ultimoReinicio_{};
  Instante fimPermissao_{};
  // Backing off (see above).
  std::chrono::milliseconds recuoMaximo_{0};
  unsigned semResposta_ = 0;       // starts in a row before the last without an answer
  bool houveInicio_ = false;
  bool respondeuDesdeInicio_ = false;
  bool respondendo_ = false;
  Instante respondendoDesde_{};
  Instante ultimoInicio_{};
  bool terminou_ = false;
};
