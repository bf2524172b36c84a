/*
 * Keeps the latest known picture of every configured instance, fed by configuration, server events
 * and probe reports, and hands out copies of it. One mutex guards all of it. Instancias_ and
 * JaIniciada_ are parallel vectors: position i in both is the same instance, so they must change
 * together. Events and probes for an ID not configured are ignored, and they move Situacao only
 * while the instance is enabled.
 */
#include "service/QuadroInstancias.h"

#include <algorithm>

#include "common/IniFile.h"

// Builds the new lists aside, carrying over the history of each ID already known, so a reload does
// not lose restart counts, the last failure or the current state. Address, port and the spelling
// of the ID come from the new configuration; instances no longer listed are dropped.
void TQuadroInstancias::PConfigura(const std::vector<TIdentificacaoInstancia>& Instancias, bool AutoRecover) {
  std::lock_guard<std::mutex> trava(Trava_);
  std::vector<TRetratoInstancia> novos;
  std::vector<bool> iniciadas;
  for (const TIdentificacaoInstancia& i : Instancias) {
    TRetratoInstancia retrato;
    bool iniciada = false;
    for (size_t j = 0; j < Instancias_.size(); ++j)
      if (FIgualSemCaixa(Instancias_[j].ID, i.ID)) {
        retrato = Instancias_[j];
        iniciada = JaIniciada_[j];
        break;
      }
    retrato.ID = i.ID;
    retrato.Endereco = i.Endereco;
    retrato.Porta = i.Porta;
    // An ID that repeats names its first record, as everywhere else.
    if (std::none_of(novos.begin(), novos.end(), [&](const auto& r) { return FIgualSemCaixa(r.ID, i.ID); })) {
      novos.push_back(std::move(retrato));
      iniciadas.push_back(iniciada);
    }
  }
  Instancias_ = std::move(novos);
  JaIniciada_ = std::move(iniciadas);
  Servico_.AutoRecover = AutoRecover;
}

// Every instance starts over in Carencia, whatever its state was, until an event or probe moves
// it.
void TQuadroInstancias::PHabilita() {
  std::lock_guard<std::mutex> trava(Trava_);
  Servico_.Habilitado = true;
  for (TRetratoInstancia& r : Instancias_) {
    r.Habilitada = true;
    r.Situacao = TSituacaoInstancia::Carencia;
  }
}

void TQuadroInstancias::PDesabilita() {
  std::lock_guard<std::mutex> trava(Trava_);
  Servico_.Habilitado = false;
  for (TRetratoInstancia& r : Instancias_) {
    r.Habilitada = false;
    r.Situacao = TSituacaoInstancia::Desabilitada;
  }
}

void TQuadroInstancias::PDefineProximoReinicio(std::optional<TRetratoServico::Momento> Momento) {
  std::lock_guard<std::mutex> trava(Trava_);
  Servico_.ProximoReinicio = Momento;
}

// Takes no lock: the caller must already hold Trava_, which is not recursive. The pointer is good
// only until that lock is released, since PConfigura replaces the vector.
TRetratoInstancia* TQuadroInstancias::FBusca(const std::string& ID) {
  for (TRetratoInstancia& r : Instancias_)
    if (FIgualSemCaixa(r.ID, ID)) return &r;
  return nullptr;
}

void TQuadroInstancias::PEvento(const TEventoInstancia& Evento) {
  std::lock_guard<std::mutex> trava(Trava_);
  TRetratoInstancia* r = FBusca(Evento.ID);
  if (!r) return;
  auto fFalha = [&](const char* oque) {
    r->MomentoUltimaFalha = Evento.Momento;
    r->UltimaFalha = Evento.Motivo.empty() ? std::string(oque) : std::string(oque) + ": " + Evento.Motivo;
  };
  // The state an event tells of holds only while the instance is enabled:
  // a disable's stop is no failure.
  auto fSituacao = [&](TSituacaoInstancia s) {
    if (r->Habilitada) r->Situacao = s;
  };
  switch (Evento.Tipo) {
    case TTipoEvento::Iniciado: {
      // r points into Instancias_, so the difference is its position, used to reach the matching
      // flag in JaIniciada_.
      const size_t i = static_cast<size_t>(r - Instancias_.data());
      // The first start is not a restart: after three Iniciado events the counters add up to 2,
      // each restart under its own cause. The flag survives disabling and reloads.
      if (JaIniciada_[i]) ++r->Reinicios[static_cast<size_t>(Evento.Causa)];
      JaIniciada_[i] = true;
      r->Pid = Evento.Pid;
      r->InicioServidor = Evento.Momento;
      fSituacao(TSituacaoInstancia::Iniciando);
      break;
    }
    case TTipoEvento::InicioFalhou:
      fFalha(FNomeEvento(Evento.Tipo));
      fSituacao(TSituacaoInstancia::SemResposta);
      break;
    // If server 100 was replaced by 200, a late end of 100 changes nothing here. An event with Pid
    // 0 names no process and is applied to whichever is current.
    case TTipoEvento::Encerrado:
      // The end of a server replaced meanwhile leaves the new one's.
      if (Evento.Pid != 0 && Evento.Pid != r->Pid) break;
      r->Pid = 0;
      r->InicioServidor.reset();
      // The failure is recorded only while enabled, so PDesabilita must come before the servers
      // are stopped, or a requested stop would show as a failure.
      if (r->Habilitada) fFalha(FNomeEvento(Evento.Tipo));
      fSituacao(TSituacaoInstancia::SemResposta);
      break;
    case TTipoEvento::Congelado:
    case TTipoEvento::Caiu:
      fFalha(FNomeEvento(Evento.Tipo));
      fSituacao(TSituacaoInstancia::SemResposta);
      break;
    // Only the state changes; the last failure and its moment remain as history.
    case TTipoEvento::Voltou:
      fSituacao(TSituacaoInstancia::Respondendo);
      break;
    case TTipoEvento::EmRecuo:
      fFalha(FNomeEvento(Evento.Tipo));
      fSituacao(TSituacaoInstancia::EmRecuo);
      break;
    case TTipoEvento::LoginRecusado:
      fFalha(FNomeEvento(Evento.Tipo));
      fSituacao(TSituacaoInstancia::LoginRecusado);
      break;
    case TTipoEvento::PortaOcupada:
      fFalha(FNomeEvento(Evento.Tipo));
      fSituacao(TSituacaoInstancia::PortaOcupada);
      break;
    case TTipoEvento::Parvex:
      break;
  }
}

void TQuadroInstancias::PSonda(const std::string& ID, const TRelatoSonda& Relato, bool Julgada) {
  std::lock_guard<std::mutex> trava(Trava_);
  TRetratoInstancia* r = FBusca(ID);
  if (!r) return;
  // Recorded for every result, including those that leave the state alone, so the last probe's
  // time moves on even when nothing is judged.
  r->MomentoUltimaSonda = Relato.Inicio;
  r->DuracaoUltimaSonda = Relato.Duracao;
  auto fSituacao = [&](TSituacaoInstancia s) {
    if (r->Habilitada) r->Situacao = s;
  };
  switch (Relato.Resultado) {
    case TResultadoSonda::Ativo:
      // Success is dated at the end of the probe, when the answer was in; failures below are dated
      // at its start.
      r->MomentoUltimoSucesso = Relato.Inicio + Relato.Duracao;
      // Without details, the version and counts of an earlier probe are kept.
      if (Relato.Informacoes) {
        r->VersaoServidor = Relato.Informacoes->VersaoServidor;
        r->NumConexoes = Relato.Informacoes->NumConexoes;
        r->NumBancos = Relato.Informacoes->NumBancos;
      }
      fSituacao(TSituacaoInstancia::Respondendo);
      break;
    case TResultadoSonda::Recusado:
      // Only entering the state writes the failure. Later refusals keep the first moment, and do
      // not replace the fuller text, with its reason, that PEvento may have stored.
      if (r->Situacao != TSituacaoInstancia::LoginRecusado) {
        r->MomentoUltimaFalha = Relato.Inicio;
        r->UltimaFalha = FNomeEvento(TTipoEvento::LoginRecusado);
      }
      fSituacao(TSituacaoInstancia::LoginRecusado);
      break;
    case TResultadoSonda::SemResposta:
    case TResultadoSonda::ForaDoAr:
      // A server in its start allowance is not judged by its quiet attempts.
      if (!Julgada) break;
      // As above, a run of judged silent probes keeps the moment the outage began, and a cause
      // already recorded by PEvento, such as a failed start, is not overwritten.
      if (r->Situacao != TSituacaoInstancia::SemResposta) {
        r->MomentoUltimaFalha = Relato.Inicio;
        r->UltimaFalha = FNomeEvento(TTipoEvento::Caiu);
      }
      fSituacao(TSituacaoInstancia::SemResposta);
      break;
    case TResultadoSonda::FalhaLocal:
      // Says nothing about the server.
      break;
  }
}

// Copies service and instances under one lock, so the caller gets a consistent pair and can format
// it without holding up events or probes.
TQuadroServico TQuadroInstancias::FQuadro() const {
  std::lock_guard<std::mutex> trava(Trava_);
  return {Servico_, Instancias_};
}
