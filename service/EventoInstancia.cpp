/*
 * Maps event types and causes to fixed lower-case strings and picks out the events that count as a
 * change of state, by plain switches that share nothing.
 */
#include "service/EventoInstancia.h"

const char* FNomeEvento(TTipoEvento Tipo) {
  switch (Tipo) {
    case TTipoEvento::Iniciado: return "started";
    case TTipoEvento::InicioFalhou: return "start_failed";
    case TTipoEvento::Encerrado: return "ended";
    case TTipoEvento::Congelado: return "frozen";
    case TTipoEvento::Caiu: return "down";
    case TTipoEvento::Voltou: return "back";
    case TTipoEvento::EmRecuo: return "backing_off";
    case TTipoEvento::LoginRecusado: return "login_refused";
    case TTipoEvento::PortaOcupada: return "port_taken";
    case TTipoEvento::Parvex: return "parvex";
  }
  // Reached only by a value outside the listed enumerators; the caller still gets a string.
  return "unknown";
}

const char* FNomeCausa(TCausaInicio Causa) {
  switch (Causa) {
    case TCausaInicio::Nenhuma: return "none";
    case TCausaInicio::Habilitacao: return "enable";
    case TCausaInicio::Morte: return "death";
    case TCausaInicio::Congelamento: return "freeze";
    case TCausaInicio::FalhaSonda: return "failed_probes";
  }
  return "unknown";
}

bool FMudaEstado(TTipoEvento Tipo) {
  switch (Tipo) {
    case TTipoEvento::Caiu:
    case TTipoEvento::Voltou:
    case TTipoEvento::Congelado:
    case TTipoEvento::EmRecuo:
    case TTipoEvento::LoginRecusado:
    case TTipoEvento::PortaOcupada:
      return true;
    // Starts, failed starts, ends and Parvex runs land here, as would a type added without its own
    // case.
    default:
      return false;
  }
}
