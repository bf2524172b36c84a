// The alert command end to end: the real Sentrova program supervising a real
// Firebird server, with [ALERT] COMMAND a script that records each run. The
// server killed, the command is run for its instance going down and for its
// coming back, with the event in its environment and no credential there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <sstream>

#include "common/FuncKelo.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using std::chrono::seconds;

namespace {

const std::string SenhaInstancia = "Kq7-alerta-e2e";

std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  std::istringstream entrada(texto);
  for (std::string linha; std::getline(entrada, linha);) linhas.push_back(linha);
  return linhas;
}

}  // namespace

TEST(ComandoAlertaIntegracao, ServidorMortoDaAlertaDeQuedaEDeVolta) {
  TInstanciaFirebird fb(SenhaInstancia);
  TDiretorioTemporario dir;
  TPortaReservada pagina;
  const std::string sentrova = FCopiaPrograma("Sentrova", dir.Caminho());
  FCopiaPrograma("Parvex", dir.Caminho());
  // Each run: its event, instance and pid on a line, and its environment.
  dir.Escreve("alerta", "#!/bin/sh\nD='" + dir.Caminho() +
                            "'\nenv > \"$D/$SENTROVA_EVENT.env\"\n"
                            "echo \"$SENTROVA_EVENT $SENTROVA_INSTANCE $SENTROVA_PID\" >> \"$D/runs.txt\"\n");
  chmod((dir / "alerta").c_str(), 0755);
  dir.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + pagina.Texto() +
                                  "\r\nMANTAINANCEBIND=127.0.0.1\r\n[ALERT]\r\nCOMMAND=" + dir / "alerta" +
                                  " --from-sentrova\r\n" + FSecaoInstancia("A", fb));
  auto fLog = [&] { return FLeArquivo(FArquivoLogDeHoje(dir.Caminho(), "Sentrova")); };
  // The Firebird client's credential variables in Sentrova's own environment.
  TProcessoFilho servico({"/usr/bin/env", "ISC_USER=SYSDBA", "ISC_PASSWORD=" + SenhaInstancia, sentrova},
                         dir.Caminho());

  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << servico.Erros() << fLog();
  ASSERT_TRUE(FEsperaAte([&] { return fLog().find("Serviço inicializado.") != std::string::npos; })) << fLog();
  ASSERT_EQ(fb.Servidores().size(), 1u);
  const pid_t morto = fb.Servidores()[0];
  EXPECT_FALSE(dir.Existe("runs.txt"));

  fb.Mata();
  ASSERT_TRUE(FEsperaAte([&] { return FLinhas(dir.Le("runs.txt")).size() >= 2; }, seconds(60)))
      << dir.Le("runs.txt") << fLog();
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << fLog();
  ASSERT_EQ(fb.Servidores().size(), 1u);
  const pid_t novo = fb.Servidores()[0];
  EXPECT_THAT(FLinhas(dir.Le("runs.txt")),
              ElementsAre("down A " + std::to_string(morto), "back A " + std::to_string(novo)));
  for (const char* evento : {"down", "back"}) {
    SCOPED_TRACE(evento);
    const std::string ambiente = dir.Le(std::string(evento) + ".env");
    EXPECT_THAT(FLinhas(ambiente), IsSupersetOf(std::vector<std::string>{"SENTROVA_EVENT=" + std::string(evento), "SENTROVA_INSTANCE=A",
                                                 "SENTROVA_ADDRESS=" + fb.Host(), "SENTROVA_PORT=" + fb.Porta()}));
    EXPECT_THAT(ambiente, HasSubstr("SENTROVA_TIME="));
    EXPECT_THAT(ambiente, Not(HasSubstr(SenhaInstancia)));
    EXPECT_THAT(ambiente, Not(HasSubstr(FEncriptaString(SenhaInstancia))));
    EXPECT_THAT(ambiente, Not(HasSubstr("ISC_USER")));
  }
  // Both runs ended well: each is logged at DEBUG, none at ALERTA.
  std::vector<std::string> alerta;
  for (const TEntradaLog& e : FLeEntradasLog(fLog()))
    if (e.origem.rfind("TComandoAlerta", 0) == 0) alerta.push_back(e.nivel.substr(0, 6) + "|" + e.mensagem);
  const std::string inicio = "DEBUG |O comando de alerta \"" + dir / "alerta" + " --from-sentrova\" (evento ";
  EXPECT_THAT(alerta, ElementsAre(inicio + "\"down\" da instância \"A\") terminou com o código 0.",
                                  inicio + "\"back\" da instância \"A\") terminou com o código 0."));

  servico.Sinaliza(SIGTERM);
  EXPECT_EQ(servico.EsperaFim(seconds(60)), 0) << servico.Erros();
  EXPECT_THAT(fLog(), Not(HasSubstr(SenhaInstancia)));
}
