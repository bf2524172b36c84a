// Starting programs with CreateProcess: the command line passed whole, the
// system appending .exe, the hidden window, no inherited handles, the working
// directory, and the wait option's exit-code rule.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Processo.h"
#include "tests/support/DiretorioTemporario.h"

namespace {
// The child program without its extension, as the supervisor names Parvex.
std::string FFilho() {
  std::string bin = SENTROVA_BIN_DIR;
  for (char& c : bin)
    if (c == '/') c = '\\';
  return bin + "\\FilhoWindows";
}

std::string FHex(HANDLE h) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return texto;
}

std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  for (size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
    linhas.push_back(texto.substr(inicio, fim - inicio));
  return linhas;
}
}  // namespace

TEST(ProcessoWindows, LinhaInteiraJanelaOcultaSemHandlesHerdadosNoDiretorio) {
  TDiretorioTemporario dir;
  TDiretorioTemporario trabalho;
  // An inheritable handle of this process must not reach the child.
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE evento = CreateEventA(&herdavel, TRUE, FALSE, nullptr);
  ASSERT_NE(evento, nullptr);
  std::string relatorio = dir / "relatorio.txt";
  std::string linha = "\"" + FFilho() + "\" \"" + relatorio + "\" 0 " + FHex(evento) +
                      " \"com brancos\" simples C:\\dir\\";
  EXPECT_TRUE(FIniciaProcesso(linha, trabalho.Caminho(), true));
  CloseHandle(evento);

  std::vector<std::string> linhas = FLinhas(FLeArquivo(relatorio));
  ASSERT_EQ(linhas.size(), 6u) << FLeArquivo(relatorio);
  std::string esperado = trabalho.Caminho();
  esperado.pop_back();
  for (char& c : esperado)
    if (c == '/') c = '\\';
  EXPECT_EQ(linhas[0], esperado);
  EXPECT_EQ(linhas[1], "oculta");
  EXPECT_EQ(linhas[2], "nao-herdado");
  EXPECT_EQ(linhas[3], "com brancos");
  EXPECT_EQ(linhas[4], "simples");
  EXPECT_EQ(linhas[5], "C:\\dir\\");
}

TEST(ProcessoWindows, EsperaVerdadeiroSoComCodigoZero) {
  TDiretorioTemporario dir;
  struct Caso {
    const char* codigo;
    bool esperado;
  };
  for (const Caso& c : {Caso{"0", true}, Caso{"3", false}, Caso{"-1", false}}) {
    std::string linha = "\"" + FFilho() + "\" \"" + (dir / "r.txt") + "\" " + c.codigo;
    EXPECT_EQ(FIniciaProcesso(linha, std::string(), true), c.esperado) << c.codigo;
  }
}

TEST(ProcessoWindows, SemEsperaVoltaFalsoEOProgramaRoda) {
  TDiretorioTemporario dir;
  std::string relatorio = dir / "r.txt";
  EXPECT_FALSE(FIniciaProcesso("\"" + FFilho() + "\" \"" + relatorio + "\" 0", std::string(), false));
  // The child runs on its own; wait for its report with a deadline.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FLeArquivo(relatorio).find("oculta") == std::string::npos && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(FLeArquivo(relatorio).find("oculta"), std::string::npos);
}

TEST(ProcessoWindows, ProgramaQueNaoExisteOuLinhaVaziaDaFalso) {
  TDiretorioTemporario dir;
  EXPECT_FALSE(FIniciaProcesso("\"" + dir.Caminho() + "nao-existe\" -a", std::string(), true));
  EXPECT_FALSE(FIniciaProcesso("  ", std::string(), true));
  EXPECT_FALSE(FIniciaProcesso("\"" + FFilho() + "\" x 0", dir / "diretorio-que-falta", true));
}

TEST(ProcessoWindows, LocalizaNoPathComOuSemExtensao) {
  std::string bin = SENTROVA_BIN_DIR;
  char anterior[32768] = {};
  GetEnvironmentVariableA("PATH", anterior, sizeof anterior);
  _putenv_s("PATH", ("C:\\nao-existe;;" + bin).c_str());
  std::string achado = FLocalizaNoPath("FilhoWindows");
  std::string comExtensao = FLocalizaNoPath("FilhoWindows.exe");
  std::string ausente = FLocalizaNoPath("NaoExisteSentrova");
  std::string comSeparador = FLocalizaNoPath("bin\\FilhoWindows.exe");
  _putenv_s("PATH", anterior);
  EXPECT_EQ(achado, bin + "\\FilhoWindows.exe");
  EXPECT_EQ(comExtensao, bin + "\\FilhoWindows.exe");
  EXPECT_EQ(ausente, "");
  EXPECT_EQ(comSeparador, "");
}
