// The probes of one instance: the watchdog's and the status page's, each on
// a worker thread of its own with a Services Manager connection that it
// keeps from probe to probe (attached and detached again each time).
//
// Each worker runs one probe at a time; a probe asked for while one runs
// waits for it (the last asked for replaces one that waits). A probe ends
// within the connection's deadlines, so one hung server holds up only its
// own instance's worker: never another instance, never the caller. The two
// workers are apart, so that the page's probe never waits for the
// watchdog's and the other way round.
//
// The probe's attempts are logged as a failed attach always was (two
// ALERTA lines each), except a failure on Sentrova's own side, which is
// logged once (one ALERTA line) until a probe reaches the server again, and
// a failure that repeats the last one: its repeats are counted and summed
// up in one ALERTA line (ResumoFalhas.h), at an attach that succeeds, at a
// failure of another kind and every ten minutes meanwhile.
// The refused login's allowance (FolgaRecusa) is on only while the last
// answer of the server was a refusal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ConexaoServicos.h"
#include "common/Objeto.h"
#include "service/EstadoInstancia.h"
#include "service/ResumoFalhas.h"

// What a probe needs of one instance, copied from its record.
struct TCopiaRegistro {
  std::string ID;
  std::string Caminho;
  std::string URL;
  std::string Porta;
  std::string Usuario;
  std::string Senha;
};

// What the watchdog's probe of one instance found, and when: its result, when
// it began and how long it took, and when it attached, the server's
// information fetched in the same attachment.
struct TRelatoSonda {
  TResultadoSonda Resultado = TResultadoSonda::ForaDoAr;
  std::chrono::system_clock::time_point Inicio;
  std::chrono::microseconds Duracao{0};
  std::optional<TInformacoesServidor> Informacoes;  // when it attached and the fetch answered
};

// What the page's probe of one instance found.
struct TStatusColetado {
  bool Ativo = false;
  TInformacoesServidor Informacoes;  // when Ativo
  std::exception_ptr Erro;           // the probe raised (a failed detach, an unreadable answer)
};

class EErroFirebird;

class TSondaInstancia {
public:
  // `Remetente` is the sender named in the log lines (the supervisor, which
  // outlives its probes). The connections are made at each worker's first
  // probe (EErro there when the client library cannot be loaded).
  TSondaInstancia(std::string ID, const TObjeto* Remetente);
  // Waits for the probes under way (each ends within its deadlines).
  ~TSondaInstancia();
  TSondaInstancia(const TSondaInstancia&) = delete;
  TSondaInstancia& operator=(const TSondaInstancia&) = delete;

  // The watchdog's probe on its worker: up to `tentativas` attaches, ending
  // at the first refusal, the first attempt without an answer or the first
  // failure on Sentrova's side, each failure logged (`quieta`: nothing
  // logged but Sentrova's own failure). When it attached, the server's
  // information is fetched before the detach, in the same attachment (a
  // fetch that fails only leaves it out). `aoConcluir` gets the report, and
  // the error of a failed detach, on the worker's thread.
  void PVerifica(TCopiaRegistro copia, std::chrono::seconds prazo, int tentativas, bool quieta,
                 std::function<void(const TRelatoSonda&, std::exception_ptr)> aoConcluir);
  // The status page's probe on its worker: one attach, and the server's
  // information when it attached. `aoConcluir` gets it on the worker's thread.
  void PColeta(TCopiaRegistro copia, std::chrono::seconds prazo, std::function<void(TStatusColetado)> aoConcluir);

  // The attempts of one probe, on the caller's thread with the caller's
  // connection; leaves it attached when `manter` and the attach succeeded.
  TResultadoSonda FSonda(TConexaoServicos& conexao, const TCopiaRegistro& copia, std::chrono::seconds prazo,
                         int tentativas, bool quieta, bool manter = false);

  // Whether the next attach waits out a refused login's delay.
  bool FolgaRecusa() const;
  // The attaches that failed with the server's answer (or its silence), in
  // all of this instance's probes so far, whether logged in full or counted
  // as repeats.
  unsigned long FalhasDeAnexacao() const { return falhasDeAnexacao_; }

private:
  // One worker thread and its connection.
  class TTrabalhador {
  public:
    TTrabalhador() = default;
    ~TTrabalhador();
    void PPede(std::function<void(TConexaoServicos&)> tarefa);

  private:
    void PExecuta();
    std::mutex mutex_;
    std::condition_variable sinal_;
    std::function<void(TConexaoServicos&)> pendente_;
    bool fim_ = false;
    std::unique_ptr<TConexaoServicos> conexao_;
    std::thread fio_;
  };

  void PAvisaFalhaLocal(const std::string& texto);
  // Logs one failed attempt, or counts it as a repeat (see above).
  void PRegistraFalha(const EErroFirebird& e);
  // An attach succeeded: the repeats of the last failure are summed up.
  void PRegistraSucesso();
  void PRegistraResumo(const std::optional<std::string>& resumo);

  const std::string id_;
  const TObjeto* const remetente_;
  mutable std::mutex mutex_;
  bool folgaRecusa_ = false;
  bool falhaLocalAvisada_ = false;
  TResumoFalhas resumo_;
  std::atomic<unsigned long> falhasDeAnexacao_{0};
  TTrabalhador verificacao_;
  TTrabalhador pagina_;
};
