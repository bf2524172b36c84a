#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Pilha.h"

namespace {
// Switches recording on for one test.
class TRegistroLigado {
public:
  TRegistroLigado() { PLigaRegistroPilha(); }
  ~TRegistroLigado() { PDesligaRegistroPilha(); }
};

int LinhaDoThrow = 0;

[[noreturn]] __attribute__((noinline)) void PLancaNoPrograma(const char* texto) {
  LinhaDoThrow = __LINE__ + 1;
  throw std::runtime_error(texto);
}

__attribute__((noinline)) void PLancaECaptura(const char* texto) {
  try {
    PLancaNoPrograma(texto);
  } catch (const std::runtime_error&) {
  }
}

__attribute__((noinline)) int FLancaNaBiblioteca() {
  std::vector<int> vazio;
  return vazio.at(3);  // std::out_of_range is thrown inside libstdc++
}

bool FHexMaiusculo(const std::string& texto) {
  return !texto.empty() && texto.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// The items of a description: "(offset){module} [address] rest".
struct TDescricao {
  std::string deslocamento, modulo, endereco, resto;
};

bool FAnalisa(const std::string& descricao, TDescricao& d) {
  size_t fecha = descricao.find("){");
  size_t chave = descricao.find("} [", fecha);
  size_t colchete = descricao.find(']', chave);
  if (descricao.empty() || descricao[0] != '(' || fecha == std::string::npos ||
      chave == std::string::npos || colchete == std::string::npos)
    return false;
  d.deslocamento = descricao.substr(1, fecha - 1);
  d.modulo = descricao.substr(fecha + 2, chave - fecha - 2);
  d.endereco = descricao.substr(chave + 3, colchete - chave - 3);
  d.resto = descricao.substr(colchete + 1);
  return FHexMaiusculo(d.deslocamento) && d.deslocamento.size() >= 8 && d.modulo.size() >= 12 &&
         FHexMaiusculo(d.endereco) && d.endereco.size() >= 8;
}

std::string FHex(uintptr_t valor) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%08" PRIXPTR, valor);
  return texto;
}
}  // namespace

TEST(Pilha, DescreveOQuadroDoRoteiroQueLancou) {
  TRegistroLigado ligado;
  PLancaECaptura("a");
  std::vector<void*> pilha = FUltimaPilhaThread();
  ASSERT_FALSE(pilha.empty());
  void* quadro = pilha.front();
  Dl_info info{};
  ASSERT_NE(dladdr(quadro, &info), 0);
  uintptr_t endereco = reinterpret_cast<uintptr_t>(quadro);
  uintptr_t deslocamento = endereco - reinterpret_cast<uintptr_t>(info.dli_fbase) - 0x1000;

  std::string descricao = FDescreveQuadro(quadro);
  TDescricao d;
  ASSERT_TRUE(FAnalisa(descricao, d)) << descricao;
  EXPECT_EQ(d.deslocamento, FHex(deslocamento));
  EXPECT_EQ(d.modulo, "unit_tests  ");
  EXPECT_EQ(d.endereco, FHex(endereco));
  // The routine starts two lines above the throw; the call ends the line, so
  // the return address lies some bytes into it.
  const std::string esperado = " PilhaTest.(anonymous namespace)::PLancaNoPrograma(char const*) (" +
                               std::to_string(LinhaDoThrow) + ", \"PilhaTest.cpp\", +2) +0x";
  ASSERT_EQ(d.resto.substr(0, esperado.size()), esperado) << descricao;
  EXPECT_TRUE(FHexMaiusculo(d.resto.substr(esperado.size()))) << descricao;
}

TEST(Pilha, ThrowDentroDeBibliotecaTambemERegistradoMasSoQuadrosDoProgramaSaoListados) {
  TRegistroLigado ligado;
  PLancaECaptura("antes");
  EXPECT_THROW(FLancaNaBiblioteca(), std::out_of_range);
  std::vector<void*> pilha = FUltimaPilhaThread();
  std::vector<void*> doPrograma = FQuadrosDoPrograma(pilha);
  ASSERT_FALSE(doPrograma.empty());
  EXPECT_LT(doPrograma.size(), pilha.size());
  EXPECT_TRUE(FQuadrosDoPrograma({pilha.front()}).empty()) << FDescreveQuadro(pilha.front());
  // The program's frames start at the caller of the library (or at library
  // code the compiler instantiated in the program).
  std::string descricoes;
  for (void* q : doPrograma) descricoes += FDescreveQuadro(q) + "\n";
  EXPECT_NE(descricoes.find("PilhaTest.(anonymous namespace)::FLancaNaBiblioteca()"), std::string::npos)
      << descricoes;
}

TEST(Pilha, GravaSoEnquantoLigadoContandoAsLigacoes) {
  {
    TRegistroLigado ligado;
    PLancaECaptura("registrado");
  }
  const std::vector<void*> registrado = FUltimaPilhaThread();
  ASSERT_FALSE(registrado.empty());
  EXPECT_FALSE(FRegistroPilhaLigado());
  EXPECT_THROW(FLancaNaBiblioteca(), std::out_of_range);
  EXPECT_EQ(FUltimaPilhaThread(), registrado);

  TRegistroLigado primeira;
  {
    TRegistroLigado segunda;
  }
  EXPECT_TRUE(FRegistroPilhaLigado());
  EXPECT_THROW(FLancaNaBiblioteca(), std::out_of_range);
  EXPECT_NE(FUltimaPilhaThread(), registrado);
}

TEST(Pilha, EnderecoDesconhecidoTemSoOsTresPrimeirosItens) {
  void* fora = reinterpret_cast<void*>(uintptr_t{0x123456});
  EXPECT_EQ(FDescreveQuadro(fora), "(00122456){?           } [00123456]");
}

TEST(Pilha, RoteiroSemInformacaoDeLinhaTemODeslocamentoDesdeSeuInicio) {
  // The system's gtest is built without debug information: only its symbols
  // are known.
  char* inicio = reinterpret_cast<char*>(static_cast<void (*)(int*, char**)>(&testing::InitGoogleTest));
  std::string descricao = FDescreveQuadro(inicio + 2);
  if (descricao.find("]") + 1 == descricao.size()) GTEST_SKIP() << "built without a symbol reader";
  TDescricao d;
  ASSERT_TRUE(FAnalisa(descricao, d)) << descricao;
  EXPECT_EQ(d.modulo, "unit_tests  ");
  EXPECT_EQ(d.resto, " unit_tests.testing::InitGoogleTest(int*, char**) +0x2")
      << descricao;
}
