// Cost of one status probe as the status page makes it: attach, the two
// status queries, detach; against a live server and against a closed port.
#include <benchmark/benchmark.h>

#include <iostream>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "tests/support/InstanciaFirebird.h"

namespace {

void PConsultaViva(benchmark::State& state, const TInstanciaFirebird* fb) {
  TConexaoServicos conexao;
  conexao.SetServidor(fb->Servidor());
  conexao.SetUsuario(fb->Usuario());
  conexao.SetSenha(fb->Senha());
  for (auto _ : state) {
    conexao.Conecta();
    conexao.BuscaInformacoes();
    conexao.Desconecta();
    benchmark::DoNotOptimize(conexao.NumBancos());
  }
}

void PConsultaPortaFechada(benchmark::State& state, const TInstanciaFirebird* parada) {
  TConexaoServicos conexao;
  conexao.SetServidor(parada->Servidor());
  conexao.SetUsuario(parada->Usuario());
  conexao.SetSenha(parada->Senha());
  for (auto _ : state) {
    try {
      conexao.Conecta();
      state.SkipWithError("attached to a closed port");
      break;
    } catch (const EErroFirebird&) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TInstanciaFirebird fb;
  fb.Inicia();
  fb.AnexaSessao(fb.CriaBanco("bench.fdb"));
  TInstanciaFirebird parada;  // never started
  benchmark::RegisterBenchmark("Conecta+BuscaInformacoes+Desconecta/servidor_vivo", PConsultaViva, &fb)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Conecta/porta_fechada", PConsultaPortaFechada, &parada)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
