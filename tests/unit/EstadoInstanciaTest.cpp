// The watchdog's record of one instance, driven by hand with its own clock:
// which probe it asks for, and when it asks for a start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/EstadoInstancia.h"

namespace {

using namespace std::chrono_literals;
using TSonda = TEstadoInstancia::TSonda;
using TFase = TEstadoInstancia::TFase;
using R = TResultadoSonda;

class EstadoInstancia : public ::testing::Test {
protected:
  TEstadoInstancia::Instante t0{};
  TEstadoInstancia estado{1s};

  // A tick at `agora` and its probe's result; true when it asks for a start.
  bool Tick(TEstadoInstancia::Instante agora, R resultado, bool carencia = false,
            TSonda esperada = TSonda::Julgamento) {
    TSonda sonda = estado.FIniciaSonda(agora, true, carencia);
    EXPECT_EQ(static_cast<int>(sonda), static_cast<int>(esperada));
    if (sonda == TSonda::Nenhuma) return false;
    return estado.FConcluiSonda(sonda, resultado, agora, carencia);
  }
};

}  // namespace

TEST_F(EstadoInstancia, ParadaNaoPedeSondaNemInicio) {
  EXPECT_EQ(estado.Fase(), TFase::Parada);
  EXPECT_FALSE(Tick(t0, R::ForaDoAr, false, TSonda::Nenhuma));
  estado.PFimServidor(0);
  EXPECT_FALSE(estado.VerificacaoPendente());
  // Disabled while a probe was in flight: its result judges nothing.
  estado.FIniciado(t0, 30s, false);
  TSonda sonda = estado.FIniciaSonda(t0 + 31s, true, false);
  ASSERT_EQ(sonda, TSonda::Julgamento);
  estado.PParada();
  EXPECT_FALSE(estado.FConcluiSonda(sonda, R::ForaDoAr, t0 + 32s, false));
  EXPECT_FALSE(estado.SondaEmVoo());
}

// Within its start allowance a started server gets one quiet attempt a tick
// that judges nothing, grace period or not; at the allowance's end the tick
// judges it.
TEST_F(EstadoInstancia, InicioTemSuaPermissao) {
  estado.FIniciado(t0, 30s, false);
  EXPECT_EQ(estado.Fase(), TFase::Iniciando);
  for (auto t = 1s; t < 30s; t += 1s)
    for (R r : {R::ForaDoAr, R::SemResposta, R::FalhaLocal})
      EXPECT_FALSE(Tick(t0 + t, r, t < 20s, TSonda::Tentativa)) << t.count();
  EXPECT_EQ(estado.Fase(), TFase::Iniciando);
  EXPECT_TRUE(Tick(t0 + 30s, R::ForaDoAr));
  EXPECT_EQ(estado.Fase(), TFase::Vigiada);
}

// The first answer ends the allowance: from then on every tick judges.
TEST_F(EstadoInstancia, RespostaEncerraAPermissao) {
  for (R resposta : {R::Ativo, R::Recusado}) {
    estado.FIniciado(t0, 30s, false);
    EXPECT_FALSE(Tick(t0 + 5s, resposta, false, TSonda::Tentativa));
    EXPECT_EQ(estado.Fase(), TFase::Vigiada);
    EXPECT_TRUE(Tick(t0 + 6s, R::SemResposta));
  }
}

// The table of a judged probe's results, in and out of the grace period:
// only no answer or nothing reachable asks for a start; a failure on
// Sentrova's side never does.
TEST_F(EstadoInstancia, JulgamentoSoPelaRespostaDoServidor) {
  struct Caso {
    R resultado;
    bool reinicia;
  };
  const Caso casos[] = {
      {R::Ativo, false}, {R::Recusado, false}, {R::FalhaLocal, false}, {R::SemResposta, true}, {R::ForaDoAr, true}};
  for (bool carencia : {false, true})
    for (const Caso& c : casos) {
      TEstadoInstancia e{1s};
      e.FIniciado(t0, 1s, false);
      TSonda sonda = e.FIniciaSonda(t0 + 2s, true, carencia);
      ASSERT_EQ(sonda, TSonda::Julgamento);
      EXPECT_EQ(e.FConcluiSonda(sonda, c.resultado, t0 + 2s, carencia), c.reinicia)
          << static_cast<int>(c.resultado) << " carencia " << carencia;
    }
}

// A probe in flight is the only one: no tick nor death check adds another.
TEST_F(EstadoInstancia, UmaSondaDeCadaVez) {
  estado.FIniciado(t0, 1s, false);
  TSonda sonda = estado.FIniciaSonda(t0 + 2s, true, false);
  ASSERT_EQ(sonda, TSonda::Julgamento);
  EXPECT_TRUE(estado.SondaEmVoo());
  EXPECT_EQ(estado.FIniciaSonda(t0 + 3s, true, false), TSonda::Nenhuma);
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_EQ(estado.FIniciaSonda(t0 + 3s, false, false), TSonda::Nenhuma);
  // The probe was made before the end: the death check comes right after it.
  EXPECT_FALSE(estado.FConcluiSonda(sonda, R::Ativo, t0 + 4s, false));
  EXPECT_EQ(estado.FIniciaSonda(t0 + 4s, false, false), TSonda::Julgamento);
}

// A server Sentrova did not just start is left alone through the grace
// period, and judged after it.
TEST_F(EstadoInstancia, AlheiaEsperaACarencia) {
  estado.PInicioFalhou(t0, false);
  EXPECT_EQ(estado.Fase(), TFase::Alheia);
  EXPECT_FALSE(Tick(t0 + 1s, R::ForaDoAr, true, TSonda::Nenhuma));
  EXPECT_TRUE(Tick(t0 + 61s, R::ForaDoAr, false));
  estado.PAlheio();
  EXPECT_FALSE(Tick(t0 + 62s, R::ForaDoAr, true, TSonda::Nenhuma));
  EXPECT_FALSE(Tick(t0 + 63s, R::Ativo, false));
  EXPECT_EQ(estado.Fase(), TFase::Alheia);
}

// The end of the last started server is checked at once, within its
// allowance and within the grace period, and judged; the ends of earlier
// starts are no news.
TEST_F(EstadoInstancia, FimDoServidorEVerificadoNaHora) {
  const unsigned long primeiro = estado.FIniciado(t0, 30s, false);
  const unsigned long segundo = estado.FIniciado(t0 + 1s, 30s, false);
  EXPECT_NE(primeiro, segundo);
  estado.PFimServidor(primeiro);
  EXPECT_FALSE(estado.VerificacaoPendente());
  EXPECT_EQ(estado.FIniciaSonda(t0 + 2s, false, true), TSonda::Nenhuma);

  estado.PFimServidor(segundo);
  EXPECT_TRUE(estado.VerificacaoPendente());
  TSonda sonda = estado.FIniciaSonda(t0 + 2s, false, true);
  ASSERT_EQ(sonda, TSonda::Julgamento);
  EXPECT_FALSE(estado.VerificacaoPendente());
  EXPECT_TRUE(estado.FConcluiSonda(sonda, R::ForaDoAr, t0 + 2s, true));
  // A local failure of the death check's probe judges nothing.
  estado.FIniciado(t0 + 10s, 30s, false);
  estado.PFimServidor(estado.InicioAtual());
  sonda = estado.FIniciaSonda(t0 + 10s, false, true);
  EXPECT_FALSE(estado.FConcluiSonda(sonda, R::FalhaLocal, t0 + 10s, true));
}

// After the watchdog started a server again, the next death check waits for
// the restart interval; a tick still judges meanwhile.
TEST_F(EstadoInstancia, QuemMorreSempreReiniciaNoMaximoUmaVezPorIntervalo) {
  estado.FIniciado(t0, 30s, true);
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_EQ(estado.FIniciaSonda(t0 + 999ms, false, false), TSonda::Nenhuma);
  EXPECT_TRUE(estado.VerificacaoPendente());
  EXPECT_EQ(estado.FIniciaSonda(t0 + 1s, false, false), TSonda::Julgamento);
  EXPECT_TRUE(estado.FConcluiSonda(TSonda::Julgamento, R::ForaDoAr, t0 + 1s, false));

  estado.FIniciado(t0 + 1s, 30s, true);
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_TRUE(Tick(t0 + 1500ms, R::ForaDoAr));
  // A failed start counts as a start for the interval too.
  estado.PInicioFalhou(t0 + 2s, true);
  EXPECT_FALSE(estado.VerificacaoPendente());
}

// Starts in a row whose server never answers (whether the start failed or
// the server ran without answering) back off: the first restart is made at
// once, then each waits twice the one before, from 1 s up to the most.
TEST_F(EstadoInstancia, IniciosSemRespostaRecuamAteOMaximo) {
  estado.PDefineRecuoMaximo(60s);
  const std::vector<std::chrono::milliseconds> esperados = {0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  auto t = t0;
  for (size_t i = 0; i < esperados.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0)
      estado.PInicioFalhou(t, i > 0);
    else
      estado.FIniciado(t, 30s, true);
    EXPECT_EQ(estado.FIniciosSemResposta(), i + 1);
    const auto atraso = esperados[i];
    EXPECT_EQ(estado.FAtrasoInicio(), atraso);
    EXPECT_EQ(estado.FEsperaInicio(t), atraso);
    if (atraso > 0s) {
      EXPECT_EQ(estado.FEsperaInicio(t + atraso - 1ms), 1ms);
    }
    EXPECT_EQ(estado.FEsperaInicio(t + atraso), 0ms);
    // A started one that ends is a death to check, whatever the delay.
    if (i % 2 == 1) {
      estado.PFimServidor(estado.InicioAtual());
      EXPECT_TRUE(estado.ServidorTerminou());
    }
    t += atraso + 500ms;
  }
}

// Without a most delay (RESTARTDELAYMAX=0) no start is ever held back.
TEST_F(EstadoInstancia, SemMaximoNadaEsperaComoAntes) {
  auto t = t0;
  for (int i = 0; i < 20; ++i) {
    estado.PInicioFalhou(t, i > 0);
    EXPECT_EQ(estado.FAtrasoInicio(), 0ms);
    EXPECT_EQ(estado.FEsperaInicio(t), 0ms);
    t += 1s;
  }
  EXPECT_EQ(estado.FIniciosSemResposta(), 20u);
}

// A server that answers for a moment holds the delay where it is (a crash
// loop that answers briefly backs off no less); one that answers without a
// break for RespostaEstavel brings the next start back to at once. A start
// whose server answered counts as none without an answer.
TEST_F(EstadoInstancia, RespostaDuradouraZeraORecuo) {
  estado.PDefineRecuoMaximo(60s);
  auto t = t0;
  for (int i = 0; i < 4; ++i, t += 10s) estado.FIniciado(t, 5s, i > 0);
  EXPECT_EQ(estado.FAtrasoInicio(), 4s);

  // Started again: it answers twice, then dies.
  estado.FIniciado(t, 5s, true);
  EXPECT_FALSE(Tick(t + 1s, R::Ativo, false, TSonda::Tentativa));
  EXPECT_FALSE(Tick(t + 2s, R::Ativo));
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_EQ(estado.FIniciosSemResposta(), 4u);
  EXPECT_EQ(estado.FAtrasoInicio(), 4s);

  // Started again: it answers for as long as it must, with one failed probe
  // in between that starts the count afresh.
  t += 10s;
  estado.FIniciado(t, 5s, true);
  EXPECT_FALSE(Tick(t + 1s, R::Ativo, false, TSonda::Tentativa));
  EXPECT_TRUE(Tick(t + 2s, R::SemResposta));
  const auto retomada = t + 3s;
  for (auto d = 0s; d < TEstadoInstancia::RespostaEstavel; d += 1s) {
    EXPECT_FALSE(Tick(retomada + d, R::Ativo));
    EXPECT_EQ(estado.FAtrasoInicio(), 4s) << d.count();
  }
  EXPECT_FALSE(Tick(retomada + TEstadoInstancia::RespostaEstavel, R::Ativo));
  EXPECT_EQ(estado.FIniciosSemResposta(), 0u);
  EXPECT_EQ(estado.FAtrasoInicio(), 0ms);
  // It dies: the restart is made at once, and so is the next after one
  // start without an answer; after two in a row, 1 s.
  const auto fim = retomada + 31s;
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_EQ(estado.FEsperaInicio(fim), 0ms);
  estado.FIniciado(fim, 5s, true);
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_EQ(estado.FEsperaInicio(fim), 0ms);
  estado.FIniciado(fim, 5s, true);
  estado.PFimServidor(estado.InicioAtual());
  EXPECT_EQ(estado.FEsperaInicio(fim), 1s);
}
