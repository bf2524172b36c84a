#include "service/ResumoInstancias.h"

#include <mutex>

#include "service/GerenciadorFireBird.h"

TResumoInstancias FResumoInstancias(TDmGerenciadorFireBird& Gerenciador) {
  TResumoInstancias resumo;
  std::lock_guard<std::recursive_mutex> trava(Gerenciador.Trava());
  resumo.Habilitadas = Gerenciador.BancosInicializados();
  for (const TInformacoesBanco* registro : Gerenciador.FRegistros()) {
    ++resumo.Total;
    bool responde = registro->Ativo;
    if (Gerenciador.AutoRecover()) {
      const TEstadoInstancia* estado = Gerenciador.FEstado(registro->ID);
      responde = estado && estado->Fase() == TEstadoInstancia::TFase::Vigiada && !estado->VerificacaoPendente();
    }
    if (responde) ++resumo.Respondem;
  }
  return resumo;
}

std::string FTextoResumo(const TResumoInstancias& Resumo) {
  if (!Resumo.Habilitadas) return "Instâncias desabilitadas (" + std::to_string(Resumo.Total) + ")";
  const bool uma = Resumo.Total == 1;
  return std::to_string(Resumo.Respondem) + " de " + std::to_string(Resumo.Total) +
         (uma ? " instância responde" : " instâncias respondem");
}
