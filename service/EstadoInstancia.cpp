/*
 * Keeps the record's transitions as plain bookkeeping on times passed in by the caller. A start
 * opens an allowance and takes a number; an end carrying that number queues a death check.
 * FIniciaSonda turns a tick or that check into one probe in flight, and FConcluiSonda must follow
 * to release it and say whether to start again. The answers seen in between feed the streak that
 * spaces later starts.
 */
#include "service/EstadoInstancia.h"

#include <algorithm>

TEstadoInstancia::TEstadoInstancia(std::chrono::milliseconds intervaloReinicio)
    : intervaloReinicio_(intervaloReinicio) {}

unsigned long TEstadoInstancia::FIniciado(Instante agora, std::chrono::milliseconds permissao, bool reinicio) {
  fase_ = TFase::Iniciando;
  fimPermissao_ = agora + permissao;
  PMarcaInicio(agora, reinicio);
  // The start is the answer to any death check that waited.
  verificacaoPendente_ = false;
  return ++inicio_;
}

void TEstadoInstancia::PInicioFalhou(Instante agora, bool reinicio) {
  fase_ = TFase::Alheia;
  PMarcaInicio(agora, reinicio);
  verificacaoPendente_ = false;
  // An end of a server started before is no longer this instance's news.
  ++inicio_;
}

void TEstadoInstancia::PMarcaInicio(Instante agora, bool reinicio) {
  reiniciou_ = reinicio;
  ultimoReinicio_ = agora;
  // Must run before the flags below are reset: it folds the previous start, if it never answered,
  // into the streak.
  semResposta_ = FIniciosSemResposta();
  houveInicio_ = true;
  respondeuDesdeInicio_ = false;
  respondendo_ = false;
  ultimoInicio_ = agora;
  terminou_ = false;
}

unsigned TEstadoInstancia::FIniciosSemResposta() const {
  return semResposta_ + (houveInicio_ && !respondeuDesdeInicio_ ? 1 : 0);
}

std::chrono::milliseconds TEstadoInstancia::FAtrasoInicio() const {
  const unsigned n = FIniciosSemResposta();
  if (recuoMaximo_ <= std::chrono::milliseconds(0) || n < 2) return std::chrono::milliseconds(0);
  // 2^(n-2) s, without overflowing on a long streak.
  std::chrono::milliseconds atraso{1000};
  // With n = 5 and a most of 5 s, the delay goes 1, 2, 4, 8 s and is cut to 5 s below.
  for (unsigned i = 2; i < n && atraso < recuoMaximo_; ++i) atraso *= 2;
  return std::min(atraso, recuoMaximo_);
}

std::chrono::milliseconds TEstadoInstancia::FEsperaInicio(Instante agora) const {
  const auto ate = ultimoInicio_ + FAtrasoInicio();
  // Rounded up, so that a remainder under 1 ms still counts as a wait.
  return ate > agora ? std::chrono::ceil<std::chrono::milliseconds>(ate - agora) : std::chrono::milliseconds(0);
}

void TEstadoInstancia::PRespondeu(Instante agora) {
  respondeuDesdeInicio_ = true;
  if (!respondendo_) {
    respondendo_ = true;
    respondendoDesde_ = agora;
  }
  if (agora - respondendoDesde_ >= RespostaEstavel) semResposta_ = 0;
}

void TEstadoInstancia::PAlheio() {
  fase_ = TFase::Alheia;
  verificacaoPendente_ = false;
}

void TEstadoInstancia::PParada() {
  fase_ = TFase::Parada;
  verificacaoPendente_ = false;
}

void TEstadoInstancia::PFimServidor(unsigned long inicio) {
  if (fase_ == TFase::Parada || inicio != inicio_) return;
  // Whatever its allowance, a server that ended is judged.
  fase_ = TFase::Vigiada;
  terminou_ = true;
  respondendo_ = false;
  verificacaoPendente_ = true;
}

TEstadoInstancia::TSonda TEstadoInstancia::FIniciaSonda(Instante agora, bool tick, bool carencia) {
  if (fase_ == TFase::Parada || emVoo_) return TSonda::Nenhuma;
  if (fase_ == TFase::Iniciando && agora >= fimPermissao_) fase_ = TFase::Vigiada;
  const bool verificacao = verificacaoPendente_ && (!reiniciou_ || agora - ultimoReinicio_ >= intervaloReinicio_);
  if (!tick && !verificacao) return TSonda::Nenhuma;
  if (fase_ == TFase::Alheia && carencia) return TSonda::Nenhuma;
  // A tick's probe also settles a waiting death check, even one still inside the restart interval.
  verificacaoPendente_ = false;
  emVoo_ = true;
  return fase_ == TFase::Iniciando ? TSonda::Tentativa : TSonda::Julgamento;
}

bool TEstadoInstancia::FConcluiSonda(TSonda sonda, TResultadoSonda resultado, Instante agora, bool carencia) {
  // Released before the phase is looked at; otherwise a probe that returns after a disable would
  // block every later one.
  emVoo_ = false;
  if (fase_ == TFase::Parada || sonda == TSonda::Nenhuma) return false;
  switch (resultado) {
    case TResultadoSonda::Ativo:
    case TResultadoSonda::Recusado:
      // The server answered: its start is over.
      if (fase_ == TFase::Iniciando) fase_ = TFase::Vigiada;
      PRespondeu(agora);
      return false;
    case TResultadoSonda::FalhaLocal:
      return false;
    case TResultadoSonda::SemResposta:
    case TResultadoSonda::ForaDoAr:
      respondendo_ = false;
      break;
  }
  if (sonda != TSonda::Julgamento) return false;
  // A start made while this judging probe was in flight has its own allowance, which the old
  // result must not cut short.
  if (fase_ == TFase::Iniciando && agora < fimPermissao_) return false;
  return !(fase_ == TFase::Alheia && carencia);
}
