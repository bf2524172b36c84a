// The encoder as a real process: its output decodes back to what was given.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/FuncKelo.h"
#include "tests/support/DiretorioTemporario.h"

namespace {

std::string FAspasShell(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

struct TExecucao {
  int status;
  std::string saida;
  std::string erro;
};

// Runs Encripta with the arguments (already shell-quoted) and the given input.
TExecucao FExecuta(const std::string& argumentos, const std::string& entrada) {
  TDiretorioTemporario dir;
  dir.Escreve("entrada", entrada);
  std::string comando = FAspasShell(std::string(SENTROVA_BIN_DIR) + "/Encripta") + " " + argumentos +
                        " <" + FAspasShell(dir / "entrada") + " >" + FAspasShell(dir / "saida") +
                        " 2>" + FAspasShell(dir / "erro");
  int bruto = std::system(comando.c_str());
  int status = WIFEXITED(bruto) ? WEXITSTATUS(bruto) : -1;
  return TExecucao{status, dir.Le("saida"), dir.Le("erro")};
}

TEST(Encripta, ArgumentoViraUmaLinhaCodificada) {
  for (const std::string& texto : {std::string("SYSDBA"), std::string("senha com espaço e 'aspas'"),
                                   std::string("\x01\x7f\xff"), std::string("")}) {
    TExecucao r = FExecuta(FAspasShell(texto), "ignorada\n");
    EXPECT_EQ(r.status, 0) << r.erro;
    EXPECT_EQ(r.saida, FEncriptaString(texto) + "\n");
    EXPECT_EQ(FDecriptaString(r.saida.substr(0, r.saida.size() - 1)), texto);
  }
}

TEST(Encripta, CadaLinhaDaEntradaViraUmaLinha) {
  struct Caso { std::string entrada; std::vector<std::string> linhas; };
  const Caso casos[] = {
      {"SYSDBA\nmasterkey\n", {"SYSDBA", "masterkey"}},
      {"dos\r\nwindows\r\n", {"dos", "windows"}},
      {"sem final", {"sem final"}},
      {"\n\nmeio\n", {"", "", "meio"}},
      {"cr\r\r\n", {"cr\r"}},
      {"", {}},
  };
  for (const Caso& c : casos) {
    TExecucao r = FExecuta("", c.entrada);
    EXPECT_EQ(r.status, 0) << r.erro;
    std::string esperado;
    for (const std::string& linha : c.linhas) esperado += FEncriptaString(linha) + "\n";
    EXPECT_EQ(r.saida, esperado) << c.entrada;
  }
}

TEST(Encripta, ByteZeroNaLinhaEAvisado) {
  TExecucao r = FExecuta("", std::string("ok\nab\0c\n", 8));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erro.find("linha 2"), std::string::npos) << r.erro;
  EXPECT_EQ(r.saida, FEncriptaString("ok") + "\n" + FEncriptaString(std::string("ab\0c", 4)) + "\n");
}

TEST(Encripta, ArgumentosDemaisMostramOUso) {
  TExecucao r = FExecuta("um dois", "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.saida, "");
  EXPECT_NE(r.erro.find("Uso: Encripta"), std::string::npos);
}

}  // namespace
