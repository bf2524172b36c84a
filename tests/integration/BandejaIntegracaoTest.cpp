// The tray's operator signals on the real service program with real
// servers: SIGUSR2 chooses Desabilitar (every instance stopped through
// Parvex), SIGUSR1 chooses Habilitar (every instance started again).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {
using std::chrono::seconds;
}  // namespace

TEST(BandejaIntegracao, Usr2ParaAsInstanciasPeloParvexEUsr1AsIniciaDeNovo) {
  // Instances first: they outlive the service's last stop commands.
  TInstanciaFirebird fb1, fb2;
  TDiretorioTemporario app;
  TPortaReservada manutencao;
  std::string sentrova = FCopiaPrograma("Sentrova", app.Caminho());
  FCopiaPrograma("Parvex", app.Caminho());
  app.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=0\r\nMANTAINANCEPORT=" + manutencao.Texto() + "\r\n" +
                                  FSecaoInstancia("A", fb1) + FSecaoInstancia("B", fb2));
  auto mensagens = [&] { return FMensagensLog(FLeArquivo(FArquivoLogDeHoje(app.Caminho(), "Sentrova"))); };
  auto conta = [&](const std::string& m) {
    auto todas = mensagens();
    return std::count(todas.begin(), todas.end(), m);
  };

  TProcessoFilho servico({sentrova}, app.Caminho());
  ASSERT_TRUE(fb1.AguardaServico(seconds(30)));
  ASSERT_TRUE(fb2.AguardaServico(seconds(30)));
  ASSERT_TRUE(FEsperaAte([&] { return conta("Serviço inicializado.") == 1; }));

  servico.Sinaliza(SIGUSR1);  // Habilitar is greyed while enabled: only the menu opens
  ASSERT_TRUE(FEsperaAte([&] { return conta("Menu Popup invocado") == 1; }));
  servico.Sinaliza(SIGUSR2);
  EXPECT_TRUE(fb1.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(fb2.AguardaPortaFechada(seconds(30)));
  EXPECT_EQ(conta("Requisitada habilitação dos bancos"), 0);
  EXPECT_EQ(conta("Requisitada desabilitação dos bancos"), 1);

  servico.Sinaliza(SIGUSR1);
  EXPECT_TRUE(fb1.AguardaServico(seconds(30)));
  EXPECT_TRUE(fb2.AguardaServico(seconds(30)));
  EXPECT_EQ(conta("Requisitada habilitação dos bancos"), 1);

  servico.Sinaliza(SIGTERM);
  EXPECT_EQ(servico.EsperaFim(), 0) << servico.Erros();
  EXPECT_TRUE(fb1.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(fb2.AguardaPortaFechada(seconds(30)));
  EXPECT_EQ(conta("Menu Popup invocado"), 3);
}
