// Stack records on Windows: the throwing thread's stack at the throw, for the
// program's own throws and those inside the static C++ run-time; frames
// described by module and offsets, then routine, source file and line from
// the program's DWARF information, and by module and offsets alone for a
// program stripped of it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pilha.h"
#include "tests/support/DiretorioTemporario.h"

namespace {
struct TRegistroLigado {
  TRegistroLigado() { PLigaRegistroPilha(); }
  ~TRegistroLigado() { PDesligaRegistroPilha(); }
};

[[noreturn]] __attribute__((noinline)) void PLancaNoPrograma() { throw std::runtime_error("aqui"); }

// The routine starts two lines above its throw.
constexpr int LinhaDoThrow = __LINE__ + 3;
[[noreturn]] __attribute__((noinline, noclone)) void PLancaComTexto(const char* texto) {
  std::string mensagem = std::string("lançado: ") + texto;
  throw std::runtime_error(mensagem);
}

__attribute__((noinline)) int FLancaNaBiblioteca() {
  std::vector<int> vazio;
  return vazio.at(3);  // std::out_of_range, thrown inside libstdc++
}

// True when `endereco` lies in the first `tamanho` bytes of the routine.
bool FDentroDe(void* endereco, void (*rotina)(), uintptr_t tamanho = 64) {
  auto inicio = reinterpret_cast<uintptr_t>(rotina);
  auto a = reinterpret_cast<uintptr_t>(endereco);
  return a > inicio && a < inicio + tamanho;
}
}  // namespace

TEST(PilhaWindows, PrimeiroQuadroEODaRotinaQueLancou) {
  TRegistroLigado ligado;
  try {
    PLancaNoPrograma();
  } catch (const std::exception&) {
  }
  std::vector<void*> pilha = FUltimaPilhaThread();
  ASSERT_GE(pilha.size(), 2u);
  EXPECT_TRUE(FDentroDe(pilha[0], reinterpret_cast<void (*)()>(&PLancaNoPrograma)));
  EXPECT_EQ(FQuadrosDoPrograma(pilha).front(), pilha[0]);
}

TEST(PilhaWindows, LancamentoDentroDaBibliotecaCEstaticaTambemEGravado) {
  TRegistroLigado ligado;
  try {
    FLancaNaBiblioteca();
  } catch (const std::out_of_range&) {
  }
  std::vector<void*> pilha = FQuadrosDoPrograma(FUltimaPilhaThread());
  // The run-time is linked into the program: its frames come first, then
  // the routine that called at().
  bool achou = false;
  for (void* q : pilha) achou = achou || FDentroDe(q, reinterpret_cast<void (*)()>(&FLancaNaBiblioteca), 128);
  EXPECT_TRUE(achou);
}

TEST(PilhaWindowsThreads, CadaThreadGuardaSoOSeuEDesligadoNaoGrava) {
  {
    TRegistroLigado ligado;
    try {
      PLancaNoPrograma();
    } catch (const std::exception&) {
    }
    std::vector<void*> daOutra = {reinterpret_cast<void*>(1)};
    std::thread([&] { daOutra = FUltimaPilhaThread(); }).join();
    EXPECT_TRUE(daOutra.empty());
  }
  std::vector<void*> antes = FUltimaPilhaThread();
  try {
    throw std::logic_error("desligado");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(FUltimaPilhaThread(), antes);
}

TEST(PilhaWindows, QuadroDescritoPorModuloEDeslocamentos) {
  void* endereco = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&PLancaNoPrograma) + 4);
  std::string linha = FDescreveQuadro(endereco);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(linha, m, std::regex(R"(^\(([0-9A-F]{8,})\)\{unit_tests.exe\} \[([0-9A-F]{8,})\])")))
      << linha;
  uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), reinterpret_cast<uintptr_t>(endereco));
  EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), reinterpret_cast<uintptr_t>(endereco) - base - 0x1000);
  void* doSistema = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep"));
  EXPECT_TRUE(FQuadrosDoPrograma(std::vector<void*>{nullptr, doSistema}).empty());
}

// The routine that threw, its source file and the line of the throw, read
// from the program's own debug information, in the layout of the Linux build.
TEST(PilhaWindows, QuadroNomeiaRotinaArquivoELinhaDoThrow) {
  TRegistroLigado ligado;
  try {
    PLancaComTexto("a");
  } catch (const std::exception&) {
  }
  std::vector<void*> pilha = FQuadrosDoPrograma(FUltimaPilhaThread());
  ASSERT_GE(pilha.size(), 2u);
  std::string descricao = FDescreveQuadro(pilha[0]);
  const std::string esperado = " PilhaWindowsTest.(anonymous namespace)::PLancaComTexto(char const*) (" +
                               std::to_string(LinhaDoThrow) + ", \"PilhaWindowsTest.cpp\", +2) +0x";
  size_t fim = descricao.find("] ");
  ASSERT_NE(fim, std::string::npos) << descricao;
  std::string resto = descricao.substr(fim + 1);
  ASSERT_EQ(resto.substr(0, esperado.size()), esperado) << descricao;
  EXPECT_TRUE(std::regex_match(resto.substr(esperado.size()), std::regex("[0-9A-F]+"))) << descricao;

  // The caller's frame names this test's body and its file.
  std::string chamador = FDescreveQuadro(pilha[1]);
  EXPECT_NE(chamador.find(" PilhaWindowsTest.PilhaWindows_QuadroNomeiaRotinaArquivoELinhaDoThrow_Test::TestBody() ("),
            std::string::npos)
      << chamador;
  EXPECT_NE(chamador.find(", \"PilhaWindowsTest.cpp\", +"), std::string::npos) << chamador;
}

// Frames outside the program (a system library) are described by module and
// offsets only.
TEST(PilhaWindows, QuadroForaDoProgramaTemSoOsTresPrimeirosItens) {
  auto* doSistema = reinterpret_cast<char*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep"));
  ASSERT_NE(doSistema, nullptr);
  std::string linha = FDescreveQuadro(doSistema + 2);
  EXPECT_TRUE(std::regex_match(linha, std::regex(R"(\([0-9A-F]{8,}\)\{kernel32.dll\} \[[0-9A-F]{8,}\])"))) << linha;
}

// A program's error entry in the log: its own program with debug information
// names the routine, file and line; the same program stripped of its debug
// information and symbols falls back to module and offsets.
TEST(PilhaWindows, LogDoProgramaComESemInformacaoDeDepuracao) {
  struct Caso {
    std::string programa;
    bool comDepuracao;
  };
  for (const Caso& c : {Caso{"LogPilhaFilho.exe", true}, Caso{"LogPilhaFilhoSemDepuracao.exe", false}}) {
    SCOPED_TRACE(c.programa);
    TDiretorioTemporario saida;
    std::string linha = "\"" + std::string(SENTROVA_BIN_DIR) + "/" + c.programa + "\" \"" + saida.Caminho() + "\"";
    STARTUPINFOA inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION p{};
    ASSERT_TRUE(CreateProcessA(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio, &p));
    ASSERT_EQ(WaitForSingleObject(p.hProcess, 60000), WAIT_OBJECT_0);
    DWORD codigo = 1;
    GetExitCodeProcess(p.hProcess, &codigo);
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
    ASSERT_EQ(codigo, 0u);

    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(saida.Caminho())) log += FLeArquivo(e.path().string());
    // The entry, then one line per frame of the program.
    size_t entrada = log.find("lançado no filho\r\n");
    if (entrada == std::string::npos) entrada = log.find("lan\xE7" "ado no filho\r\n");
    ASSERT_NE(entrada, std::string::npos) << log;
    std::string quadro = log.substr(log.find("\r\n", entrada) + 2);
    quadro = quadro.substr(0, quadro.find("\r\n"));
    ASSERT_EQ(quadro.substr(0, 74), std::string(74, ' ')) << log;
    quadro = quadro.substr(74);
    std::string modulo = "{" + c.programa + "} [";
    EXPECT_NE(quadro.find(modulo), std::string::npos) << quadro;
    if (c.comDepuracao) {
      EXPECT_NE(quadro.find("] LogPilhaFilho.(anonymous namespace)::PLanca() ("), std::string::npos) << quadro;
      EXPECT_NE(quadro.find(", \"LogPilhaFilho.cpp\", "), std::string::npos) << quadro;
    } else {
      EXPECT_TRUE(std::regex_match(quadro, std::regex(R"(\([0-9A-F]{8,}\)\{[^}]+\} \[[0-9A-F]{8,}\])"))) << quadro;
      EXPECT_EQ(log.find("Erro ao analisar a pilha"), std::string::npos) << log;
    }
  }
}
