// The listener that writes each event of the supervisor to the log (one
// added line, from the supervisor) and to the system log (syslog on
// Linux, the Windows event log with the ids below, whose texts are the
// message table platform/win32/Eventos.mc).
//
// The line: 'Evento <name> da instância "<ID>" (<address>/<port>,
// processo <pid>[, causa <cause>]): <reason>', with the names of
// FNomeEvento and FNomeCausa, "processo -" when no process is known, the
// cause only for a start. INFO for a start, the end of a server, an
// instance that answers again and a Parvex run that exited with 0 and
// printed nothing; ALERTA for the others.
#pragma once

#include <cstdint>
#include <string>

#include "common/Objeto.h"
#include "platform/Sistema.h"
#include "service/EventoInstancia.h"

// The id of each kind of event in the Windows event log (0 is the
// service framework's own error entries).
constexpr uint32_t FIdEventoSistema(TTipoEvento Tipo) { return 1000 + static_cast<uint32_t>(Tipo); }

class TRegistroEventos : public IOuvinteEventos {
public:
  // `Remetente` is the sender of the log lines (the supervisor); `Origem`
  // the system log's source (the service's name).
  TRegistroEventos(const TObjeto* Remetente, std::string Origem);

  void PEvento(const TEventoInstancia& Evento) override;

  // The event's text, as the log line's message and the system log's entry.
  static std::string FTexto(const TEventoInstancia& Evento);
  static TGravidadeEvento FGravidade(const TEventoInstancia& Evento);

private:
  const TObjeto* Remetente_;
  std::string Origem_;
};
