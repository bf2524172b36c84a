/*
 * Checks how a program's name and directory are taken from its path.
 */
#include <gtest/gtest.h>

#include "common/FuncKelo.h"
#include "platform/Aplicacao.h"

TEST(FuncKelo, NomeSemExtensaoTiraSoAUltimaExtensao) {
  struct Caso { const char* caminho; const char* nome; };
  // The dot in /s.d belongs to a directory, so semponto stays whole.
  for (const Caso& c : {Caso{"/s/Sentrova", "Sentrova"}, Caso{"/s/a.b.exe", "a.b"},
                        Caso{"/s.d/semponto", "semponto"}, Caso{"x.exe", "x"}}) {
    EXPECT_EQ(FNomeSemExtensao(c.caminho), c.nome) << c.caminho;
  }
}

TEST(FuncKelo, CaminhoAplicacaoTerminaComSeparadorEContemOExecutavel) {
  std::string dir = FCaminhoAplicacao();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), FSeparadorDiretorio());
  // Ties the test to the name of the executable that runs it.
  EXPECT_EQ(FNomeAplicacao(), "unit_tests");
  EXPECT_EQ(FDiretorioDoCaminho("/s/Sentrova"), "/s/");
}
