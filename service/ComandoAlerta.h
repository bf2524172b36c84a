// The alert command: a program of the operator's that Sentrova runs for each
// event that changes what an operator should think of an instance (down,
// back, frozen, backing off, login refused, port taken: FMudaEstado).
//
// [ALERT] COMMAND is a command line split like every other (Processo.h):
// the program, then its arguments; it is started directly, never through a
// shell, in the application directory, with the event in its environment:
//   SENTROVA_EVENT     the event's name (FNomeEvento: "down", "back", ...)
//   SENTROVA_INSTANCE  the instance's ID (its section name after FB_)
//   SENTROVA_ADDRESS   its URL
//   SENTROVA_PORT      its PORT
//   SENTROVA_PID       the server's process id; empty when none is known
//   SENTROVA_REASON    one line for an operator; may be empty
//   SENTROVA_TIME      when it happened, ISO 8601 in UTC
//                      ("2026-12-18T08:45:10.123Z")
// and otherwise Sentrova's own environment without the Firebird client's
// credential variables (ISC_USER, ISC_PASSWORD) and any SENTROVA_ variable
// of its own. No credential is ever given to it.
//
// The listener returns at once: the runs are made one at a time on a worker
// of the alert's own, in the order the events came. An instance gets at most
// one run per COOLDOWN for one kind of event; an event of another kind than
// the last one run for the instance always runs. Events that wait while a
// run is under way are kept up to a bound; past it the oldest is dropped,
// and one ALERTA line says how many were. A run gets TIMEOUT to end: past
// it the command (and what it started in its process group) is killed. A
// command that cannot be started, exits with other than 0, ends by a
// signal or is killed at its deadline gets one ALERTA line naming its exit
// and the event; nothing else is affected. At destruction the events still
// waiting are dropped (one ALERTA line) and a run under way is killed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Objeto.h"
#include "service/EventoInstancia.h"

// The [ALERT] section of Sentrova.ini.
struct TConfiguracaoAlerta {
  std::string Comando;                  // COMMAND; empty: no alert command
  std::chrono::seconds Prazo{10};       // TIMEOUT: how long one run may take (1 or more)
  std::chrono::seconds Intervalo{60};   // COOLDOWN: between two runs for one instance and kind (0 or more)
  bool operator==(const TConfiguracaoAlerta&) const = default;
};

class TComandoAlerta : public TObjeto, public IOuvinteEventos {
public:
  using TRelogio = std::function<std::chrono::steady_clock::time_point()>;
  // How many events may wait while a run is under way.
  static constexpr size_t kLimiteFilaPadrao = 32;

  // `Diretorio`: the working directory of the runs. `Relogio` tells the
  // time the cooldown counts on (the steady clock when empty).
  TComandoAlerta(TConfiguracaoAlerta Configuracao, std::string Diretorio, TRelogio Relogio = {},
                 size_t LimiteFila = kLimiteFilaPadrao);
  ~TComandoAlerta() override;
  TComandoAlerta(const TComandoAlerta&) = delete;
  TComandoAlerta& operator=(const TComandoAlerta&) = delete;

  const char* ClassName() const override { return "TComandoAlerta"; }

  // The settings for the events from now on (an enable read them again);
  // what each instance last ran for is kept. An empty command runs nothing.
  void PConfigura(TConfiguracaoAlerta Configuracao);
  TConfiguracaoAlerta Configuracao() const;

  // Any thread; returns at once.
  void PEvento(const TEventoInstancia& Evento) override;

  // Waits until no event waits and no run is under way; false when that
  // does not happen within `Limite`.
  bool FAguardaOcioso(std::chrono::milliseconds Limite);

  // The environment of the run for `Evento`: `Herdado` ("NAME=value" each)
  // without the credential and SENTROVA_ variables, then the event's.
  static std::vector<std::string> FAmbiente(const TEventoInstancia& Evento, const std::vector<std::string>& Herdado);

private:
  struct TPedido {
    TEventoInstancia Evento;
    TConfiguracaoAlerta Configuracao;
  };
  struct TUltimo {
    TTipoEvento Tipo;
    std::chrono::steady_clock::time_point Instante;
  };

  void PTrabalha();
  void PExecuta(const TPedido& Pedido);

  const std::string Diretorio_;
  const TRelogio Relogio_;
  const size_t LimiteFila_;
  mutable std::mutex Trava_;
  std::condition_variable Sinal_;
  TConfiguracaoAlerta Configuracao_;
  std::deque<TPedido> Fila_;
  size_t Descartados_ = 0;  // dropped since the last line that said so
  bool Executando_ = false;
  std::atomic<bool> Parar_{false};
  // The last run asked for, per instance (lower-case ID).
  std::map<std::string, TUltimo> Ultimos_;
  std::thread Trabalhador_;  // started with the first run
};
