// Stack records on Windows: the throwing thread's stack at the throw, for the
// program's own throws and those inside the static C++ run-time, and frames
// described by module and offsets.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Pilha.h"

namespace {
struct TRegistroLigado {
  TRegistroLigado() { PLigaRegistroPilha(); }
  ~TRegistroLigado() { PDesligaRegistroPilha(); }
};

[[noreturn]] __attribute__((noinline)) void PLancaNoPrograma() { throw std::runtime_error("aqui"); }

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
  ASSERT_TRUE(std::regex_match(linha, m, std::regex(R"(\(([0-9A-F]{8,})\)\{unit_tests.exe\} \[([0-9A-F]{8,})\])")))
      << linha;
  uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), reinterpret_cast<uintptr_t>(endereco));
  EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), reinterpret_cast<uintptr_t>(endereco) - base - 0x1000);
  void* doSistema = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep"));
  EXPECT_TRUE(FQuadrosDoPrograma(std::vector<void*>{nullptr, doSistema}).empty());
}
