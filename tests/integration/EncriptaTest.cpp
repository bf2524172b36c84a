// The encoder as a real process: its output decodes back to what was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/FuncKelo.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/ProcessoTeste.h"

namespace {

// Runs the Encripta program as a child process and checks its exit status, standard output and
// standard error. Each test goes through FExecuta, which sets up a fresh directory, runs the
// program to its end and returns the three results. Expected output is computed in this process
// with FEncriptaString, so program and library must agree byte for byte.
struct TExecucao {
  int status;
  std::string saida;
  std::string erro;
};

// Runs Encripta, copied into its own directory beside an optional
// Sentrova.ini, with the arguments and the given input.
TExecucao FExecuta(const std::vector<std::string>& argumentos, const std::string& entrada,
                   const std::string& configuracao = std::string()) {
  TDiretorioTemporario dir;
  std::vector<std::string> argv{FCopiaPrograma("Encripta", dir.Caminho())};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  // An empty configuracao writes no Sentrova.ini at all, so those runs have no configured key.
  if (!configuracao.empty()) dir.Escreve("Sentrova.ini", configuracao);
  TResultadoProcesso r = FExecutaProcesso(argv, entrada);
  return TExecucao{r.Codigo, r.Saida, r.Erros};
}

TEST(Encripta, ArgumentoViraUmaLinhaCodificada) {
  for (const std::string& texto : {std::string("SYSDBA"), std::string("senha com espaço e 'aspas'"),
                                   std::string("\x01\x7f\xff"), std::string("")}) {
    // The input is there to be ignored: encoding it as well would add a second line and fail the
    // exact comparison, even for the empty argument.
    TExecucao r = FExecuta({texto}, "ignorada\n");
    EXPECT_EQ(r.status, 0) << r.erro;
    EXPECT_EQ(r.saida, FEncriptaString(texto) + "\n");
    // Drops the final newline before decoding; on empty output size() - 1 wraps to npos, and
    // substr still returns an empty string.
    EXPECT_EQ(FDecriptaString(r.saida.substr(0, r.saida.size() - 1)), texto);
  }
}

TEST(Encripta, CadaLinhaDaEntradaViraUmaLinha) {
  struct Caso { std::string entrada; std::vector<std::string> linhas; };
  // One "\r" before "\n" belongs to the line ending, so "cr\r\r\n" keeps its first "\r".
  const Caso casos[] = {
      {"SYSDBA\nmasterkey\n", {"SYSDBA", "masterkey"}},
      {"dos\r\nwindows\r\n", {"dos", "windows"}},
      {"sem final", {"sem final"}},
      {"\n\nmeio\n", {"", "", "meio"}},
      {"cr\r\r\n", {"cr\r"}},
      {"", {}},
  };
  for (const Caso& c : casos) {
    TExecucao r = FExecuta({}, c.entrada);
    EXPECT_EQ(r.status, 0) << r.erro;
    std::string esperado;
    for (const std::string& linha : c.linhas) esperado += FEncriptaString(linha) + "\n";
    EXPECT_EQ(r.saida, esperado) << c.entrada;
  }
}

TEST(Encripta, ByteZeroNaLinhaEAvisado) {
  // The explicit length 8 carries the zero byte and what follows; without it the string would end
  // at "ab".
  TExecucao r = FExecuta({}, std::string("ok\nab\0c\n", 8));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erro.find("linha 2"), std::string::npos) << r.erro;
  EXPECT_EQ(r.saida, FEncriptaString("ok") + "\n" + FEncriptaString(std::string("ab\0c", 4)) + "\n");
}

TEST(Encripta, ArgumentosDemaisMostramOUso) {
  TExecucao r = FExecuta({"um", "dois"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.saida, "");
  EXPECT_NE(r.erro.find("Uso: Encripta"), std::string::npos);
}

TEST(Encripta, UsaAChaveDoSentrovaIniAoLado) {
  TExecucao r = FExecuta({"SYSDBA"}, "", "[CONFIG]\r\nCREDENTIALKEY=SEGURO\r\n");
  EXPECT_EQ(r.status, 0) << r.erro;
  EXPECT_EQ(r.saida, FEncriptaString("SYSDBA", "SEGURO") + "\n");
  // Shows that the key matters: the line above would also hold if both sides ignored it.
  EXPECT_NE(r.saida, FEncriptaString("SYSDBA") + "\n");

  r = FExecuta({"SYSDBA"}, "", "[CONFIG]\r\nCREDENTIALKEY=seguro\r\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.saida, "");
  EXPECT_NE(r.erro.find("'seguro'"), std::string::npos) << r.erro;
}

}  // namespace
