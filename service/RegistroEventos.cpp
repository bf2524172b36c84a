/*
 * Turns each supervisor event into one text and one severity, and sends that same pair to two
 * places: the log, under the sender given at construction, and the system log, under the source
 * name. PEvento is the entry; the text and severity depend on the event alone, so they can be had
 * without an object.
 */
#include "service/RegistroEventos.h"

#include <utility>

#include "common/Log.h"

TRegistroEventos::TRegistroEventos(const TObjeto* Remetente, std::string Origem)
    : Remetente_(Remetente), Origem_(std::move(Origem)) {}

std::string TRegistroEventos::FTexto(const TEventoInstancia& Evento) {
  std::string texto = std::string("Evento ") + FNomeEvento(Evento.Tipo) + " da instância \"" + Evento.ID + "\" (" +
                      Evento.Endereco + "/" + Evento.Porta + ", processo " +
                      (Evento.Pid > 0 ? std::to_string(Evento.Pid) : std::string("-"));
  if (Evento.Tipo == TTipoEvento::Iniciado) texto += std::string(", causa ") + FNomeCausa(Evento.Causa);
  // Closes the parenthesis left open above, so that the cause of a start can still join the list
  // inside it.
  return texto + "): " + Evento.Motivo;
}

TGravidadeEvento TRegistroEventos::FGravidade(const TEventoInstancia& Evento) {
  switch (Evento.Tipo) {
    case TTipoEvento::Iniciado:
    case TTipoEvento::Voltou:
    // What an end means is told by the events around it (down, frozen).
    case TTipoEvento::Encerrado:
      return TGravidadeEvento::Informacao;
    case TTipoEvento::Parvex:
      // Compares the whole reason: the same words with anything added count as Alerta, so this
      // literal must match the text given by whoever raises the event.
      return Evento.Motivo == "saiu com o código 0" ? TGravidadeEvento::Informacao : TGravidadeEvento::Alerta;
    default:
      return TGravidadeEvento::Alerta;
  }
}

void TRegistroEventos::PEvento(const TEventoInstancia& Evento) {
  const std::string texto = FTexto(Evento);
  const TGravidadeEvento gravidade = FGravidade(Evento);
  if (gravidade == TGravidadeEvento::Informacao)
    FLog().PInfo(Remetente_, texto);
  else
    FLog().PAlerta(Remetente_, texto);
  PRegistraEventoSistema(Origem_, gravidade, FIdEventoSistema(Evento.Tipo), texto);
}
