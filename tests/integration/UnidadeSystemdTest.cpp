// The systemd unit of the source tree (scripts/sentrova.service): the one
// README.md shows, and one that systemd itself accepts, checked by
// systemd-analyze verify on a copy whose ExecStart names the built program
// (verify wants it to exist). systemd-analyze comes with Debian's systemd
// package (scripts/setup.sh); without it the test fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/BlocosReadme.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/ProcessoTeste.h"

using ::testing::HasSubstr;
using std::chrono::seconds;

TEST(UnidadeSystemd, OReadmeMostraAUnidadeDoRepositorio) {
  const auto blocos = FBlocosReadme(FLeReadme(), "unit");
  ASSERT_EQ(blocos.count("scripts/sentrova.service"), 1u);
  EXPECT_EQ(blocos.at("scripts/sentrova.service"), FUnidadeSystemd());
}

TEST(UnidadeSystemd, SystemdAnalyzeVerifyAceitaAUnidade) {
  const std::string analisador = FProgramaNoPath("systemd-analyze");
  ASSERT_NE(analisador, "") << "systemd-analyze is missing: bash scripts/setup.sh systemd";
  TDiretorioTemporario dir;
  const std::string unidade = dir / "SvVardonService.service";
  dir.Escreve("SvVardonService.service", FUnidadeSystemd("\"" + std::string(SENTROVA_BIN_DIR) + "/Sentrova\""));
  const TResultadoProcesso r = FExecutaProcesso({analisador, "verify", unidade}, {}, seconds(120));
  EXPECT_EQ(r.Codigo, 0) << r.Saida << r.Erros;
  // A setting systemd cannot read is only a warning naming the unit's file
  // (exit status 0 all the same): none may be.
  std::istringstream linhas(r.Saida + r.Erros);
  for (std::string linha; std::getline(linhas, linha);)
    EXPECT_THAT(linha, ::testing::Not(HasSubstr("SvVardonService.service"))) << linha;
  EXPECT_THAT(FUnidadeSystemd(), HasSubstr("\nType=notify\n"));
  EXPECT_THAT(FUnidadeSystemd(), HasSubstr("\nWatchdogSec="));
}
