#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/RegistroServidores.h"
#include "tests/support/DiretorioTemporario.h"

namespace {

using std::string_literals::operator""s;

// What is written is read back whole, whatever bytes its texts hold; the
// file is replaced, never appended to, and no temporary file is left.
TEST(RegistroServidores, GravaELeDeVoltaOsServidores) {
  TDiretorioTemporario dir;
  TRegistroServidores registro(dir.Caminho());
  EXPECT_EQ(registro.Arquivo(), dir / "ServidoresIniciados.txt");
  EXPECT_TRUE(registro.FLe().empty());

  const std::vector<TServidorRegistrado> servidores = {
      {"Principal", "\"/opt/fb/bin/fbserver\" -a -p 3050", {1234, "b0a7-id:98765", "/opt/fb/bin/firebird\0-a\0"s}},
      {"x\ty\\z", "linha\ncom\rquebras", {7, "1", "a\\tb\tc\\"}},
  };
  ASSERT_EQ(registro.FGrava(servidores), "");
  EXPECT_EQ(registro.FLe(), servidores);
  ASSERT_EQ(registro.FGrava({servidores[1]}), "");
  EXPECT_EQ(registro.FLe(), std::vector<TServidorRegistrado>{servidores[1]});
  ASSERT_EQ(registro.FGrava({}), "");
  EXPECT_TRUE(registro.FLe().empty());
  for (const auto& entrada : std::filesystem::directory_iterator(dir.Caminho()))
    EXPECT_EQ(entrada.path().filename(), "ServidoresIniciados.txt");
}

// Lines that are not a whole record are skipped; the others are read.
TEST(RegistroServidores, LinhasIlegiveisSaoIgnoradas) {
  TDiretorioTemporario dir;
  dir.Escreve("ServidoresIniciados.txt",
              "# comentário\n"
              "A\t10\tinicio\tcmd\tlinha\n"
              "B\t0\tinicio\tcmd\tlinha\n"
              "C\t-3\tinicio\tcmd\tlinha\n"
              "D\tx\tinicio\tcmd\tlinha\n"
              "E\t11\t\tcmd\tlinha\n"
              "F\t12\tinicio\tcmd\n"
              "G\t13\tinicio\tcmd\tlinha\textra\n"
              "H\t14\tinicio\tc\\qmd\tlinha\n"
              "\n"
              "I\t15\tinicio\tcmd\tlinha");
  std::vector<std::string> ids;
  for (const TServidorRegistrado& s : TRegistroServidores(dir.Caminho()).FLe()) ids.push_back(s.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "I"}));
}

// A record that cannot be replaced (its directory is gone) says why, and
// nothing is written.
TEST(RegistroServidores, FalhaDeGravacaoDizPorQue) {
  std::string caminho;
  {
    TDiretorioTemporario dir;
    caminho = dir / "sumiu/";
  }
  EXPECT_NE(TRegistroServidores(caminho).FGrava({{"A", "l", {1, "i", "c"}}}), "");
  EXPECT_FALSE(std::filesystem::exists(caminho));
}

}  // namespace
