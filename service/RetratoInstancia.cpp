/*
 * Maps each instance state to a fixed lowercase word through a switch over the enumerators.
 */
#include "service/RetratoInstancia.h"

const char* FNomeSituacao(TSituacaoInstancia Situacao) {
  switch (Situacao) {
    case TSituacaoInstancia::Desabilitada: return "disabled";
    case TSituacaoInstancia::Carencia: return "grace";
    case TSituacaoInstancia::Iniciando: return "starting";
    case TSituacaoInstancia::Respondendo: return "answering";
    case TSituacaoInstancia::SemResposta: return "not_answering";
    case TSituacaoInstancia::LoginRecusado: return "login_refused";
    case TSituacaoInstancia::EmRecuo: return "backing_off";
    case TSituacaoInstancia::PortaOcupada: return "port_taken";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, so the
  // result is never null.
  return "unknown";
}
