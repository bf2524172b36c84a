// What happened to one instance, as the supervisor tells it: a server
// started or ended, an instance that stopped or came back answering, a
// frozen server ended, a start held back, a Parvex run's outcome.
//
// The supervisor makes one TEventoInstancia for each such thing, on the
// service thread, and hands it to each of its listeners in turn (the log,
// the system log, the alert command, the status kept for the page). A
// listener returns at once: it never starts, waits for or probes anything
// on the caller's thread. An event never holds a credential.
#pragma once

#include <chrono>
#include <string>

enum class TTipoEvento {
  Iniciado,       // Sentrova started a server (Causa says why)
  InicioFalhou,   // a start was tried and failed (Motivo says why)
  Encerrado,      // a server Sentrova started (or adopted) ended (Motivo: exit status or signal)
  Congelado,      // a server that did not answer was ended to start it again
  Caiu,           // the instance stopped answering
  Voltou,         // the instance answers again
  EmRecuo,        // the next start waits (Motivo: for how long, and why)
  LoginRecusado,  // the server runs and refuses the configured credentials
  PortaOcupada,   // the port is held by a program Sentrova did not start (Motivo names it)
  Parvex,         // a Parvex run ended (Motivo: exit status and what it printed)
};

// Why a server was started.
enum class TCausaInicio {
  Nenhuma,      // not a start
  Habilitacao,  // the first start, at an enable
  Morte,        // after the server Sentrova started died
  Congelamento, // after a frozen server was ended
  FalhaSonda,   // after probes that got no answer
};

struct TEventoInstancia {
  TTipoEvento Tipo = TTipoEvento::Iniciado;
  std::string ID;        // the instance's section name
  std::string Endereco;  // URL
  std::string Porta;
  long long Pid = 0;     // the server's process id, 0 when none is known
  TCausaInicio Causa = TCausaInicio::Nenhuma;
  std::string Motivo;    // one line for an operator; never a credential
  std::chrono::system_clock::time_point Momento = std::chrono::system_clock::now();
};

// The stable name of an event or a cause, for the environment of the
// alert command, the system log, the JSON status and the metrics' labels:
// "started", "start_failed", "ended", "frozen", "down", "back", "backing_off",
// "login_refused", "port_taken", "parvex"; "none", "enable", "death",
// "freeze", "failed_probes".
const char* FNomeEvento(TTipoEvento Tipo);
const char* FNomeCausa(TCausaInicio Causa);
// Whether the event changes what an operator should think of the instance
// (down, back, frozen, backing off, login refused, port taken): the alert
// command runs for these.
bool FMudaEstado(TTipoEvento Tipo);

// Who hears the supervisor's events.
class IOuvinteEventos {
public:
  virtual ~IOuvinteEventos() = default;
  virtual void PEvento(const TEventoInstancia& Evento) = 0;
};
