/*
 * Counts the answering instances in one reading of the supervisor's state and words the result as
 * a single line.
 */
#include "service/ResumoInstancias.h"

#include "service/GerenciadorFireBird.h"

TResumoInstancias FResumoInstancias(TDmGerenciadorFireBird& Gerenciador) {
  const TQuadroServico quadro = Gerenciador.Quadro().FQuadro();
  TResumoInstancias resumo;
  resumo.Habilitadas = quadro.Servico.Habilitado;
  for (const TRetratoInstancia& instancia : quadro.Instancias) {
    ++resumo.Total;
    if (instancia.Situacao == TSituacaoInstancia::Respondendo) ++resumo.Respondem;
  }
  return resumo;
}

std::string FTextoResumo(const TResumoInstancias& Resumo) {
  if (!Resumo.Habilitadas) return "Instâncias desabilitadas (" + std::to_string(Resumo.Total) + ")";
  // The total alone picks the singular: 0 of 1 gives "0 de 1 instância responde", 1 of 4 "1 de 4
  // instâncias respondem".
  const bool uma = Resumo.Total == 1;
  return std::to_string(Resumo.Respondem) + " de " + std::to_string(Resumo.Total) +
         (uma ? " instância responde" : " instâncias respondem");
}
