/*
 * Decides what to log of a run of failures by comparing each text with the previous one. FFalha
 * and FFim both draw their summaries from FResumo, which also clears the count and restarts the
 * period.
 */
#include "service/ResumoFalhas.h"

#include <cstdio>

#include "platform/Sistema.h"

TResumoFalhas::TResumoFalhas(std::chrono::seconds periodo) : periodo_(periodo) {}

TResumoFalhas::TAcao TResumoFalhas::FFalha(const std::string& texto, Momento agora) {
  TAcao acao;
  // The flag lets even an empty text begin a streak. FResumo must run before `texto_` is replaced,
  // as it quotes the old failure.
  if (!emSequencia_ || texto != texto_) {
    acao.Resumo = FResumo(agora);
    emSequencia_ = true;
    texto_ = texto;
    repeticoes_ = 0;
    ultimoResumo_ = agora;
    acao.Completa = true;
    return acao;
  }
  // Marks the first repeat, not the first failure: with 600 s, a failure at 0 and repeats at 300
  // and 600 give "2 vezes" since 300.
  if (repeticoes_++ == 0) desde_ = agora;
  if (agora - ultimoResumo_ >= periodo_) acao.Resumo = FResumo(agora);
  return acao;
}

std::optional<std::string> TResumoFalhas::FFim(Momento agora) {
  std::optional<std::string> resumo = FResumo(agora);
  emSequencia_ = false;
  texto_.clear();
  return resumo;
}

std::optional<std::string> TResumoFalhas::FResumo(Momento agora) {
  ultimoResumo_ = agora;
  if (repeticoes_ == 0) return std::nullopt;
  std::string resumo = "A mesma falha se repetiu " + std::to_string(repeticoes_) +
                       (repeticoes_ == 1 ? " vez" : " vezes") + " desde " + FTextoMomento(desde_) + ": " + texto_;
  repeticoes_ = 0;
  // One line, whatever the error's text holds.
  for (char& c : resumo)
    if (c == '\r' || c == '\n') c = ' ';
  return resumo;
}

std::string FTextoMomento(std::chrono::system_clock::time_point momento) {
  const TDataHoraLocal local = FDataHoraLocal(momento);
  char texto[32];
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02d %02d:%02d:%02d", local.ano, local.mes, local.dia, local.hora,
                local.minuto, local.segundo);
  return texto;
}
