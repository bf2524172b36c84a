// What the supervisor keeps of each instance for those who ask how it goes
// (the JSON status, the metrics, the health check): a TRetratoInstancia per
// instance and a few facts of the service, behind a small lock of its own.
//
// It hears the supervisor's events (it is one of its listeners), the
// watchdog's probe reports and enable and disable; a reader takes a copy.
// Every call only copies or changes what it holds under its own lock, never
// the supervisor's Trava, so an answer made from it never waits for a probe
// nor for a pass, however long a server takes to answer.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/EventoInstancia.h"
#include "service/RetratoInstancia.h"
#include "service/SondaInstancia.h"

// The service's own facts.
struct TRetratoServico {
  using Momento = std::chrono::system_clock::time_point;
  Momento Inicio = std::chrono::system_clock::now();  // when this Sentrova started
  bool Habilitado = false;
  bool AutoRecover = false;
  std::optional<Momento> ProximoReinicio;  // the machine's next daily restart
};

// One instance as the configuration names it.
struct TIdentificacaoInstancia {
  std::string ID;
  std::string Endereco;
  std::string Porta;
};

// Everything at one moment.
struct TQuadroServico {
  TRetratoServico Servico;
  std::vector<TRetratoInstancia> Instancias;
};

class TQuadroInstancias : public IOuvinteEventos {
public:
  // The instances of a configuration just read, in its order. An instance
  // whose ID (without regard to case) was there before keeps what was kept
  // of it; the others go.
  void PConfigura(const std::vector<TIdentificacaoInstancia>& Instancias, bool AutoRecover);
  // Enable: every instance is enabled and in its grace period until an
  // event or a probe says more. Disable: every instance is disabled.
  void PHabilita();
  void PDesabilita();
  void PDefineProximoReinicio(std::optional<TRetratoServico::Momento> Momento);

  // Any thread. Events and reports of an ID not configured are dropped.
  // An event sets the state it tells of while the instance is enabled (a
  // start: starting; an end, a freeze, a drop, a failed start:
  // not_answering; back: answering; ...) and keeps a failure as its event's
  // name and reason. A start counts as a restart, by its cause, when the
  // instance had a server started before; the end of a server other than
  // the last one started changes nothing.
  void PEvento(const TEventoInstancia& Evento) override;
  // `Julgada`: whether the probe judged the server (false: the quiet
  // attempt of a server still in its start allowance, whose failure is no
  // news).
  void PSonda(const std::string& ID, const TRelatoSonda& Relato, bool Julgada);

  TQuadroServico FQuadro() const;

private:
  TRetratoInstancia* FBusca(const std::string& ID);

  mutable std::mutex Trava_;
  TRetratoServico Servico_;
  std::vector<TRetratoInstancia> Instancias_;
  // Whether each instance (same order) had a server started before: the
  // first start is no restart.
  std::vector<bool> JaIniciada_;
};
