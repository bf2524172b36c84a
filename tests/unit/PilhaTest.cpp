#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <stdexcept>
#include <string>
#include <thread>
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

struct TBuscaBuildId {
  uintptr_t endereco = 0;  // in the module looked for
  std::string id;          // its build ID in hex; empty when it has none
};

// The build ID of the loaded module that holds `dados->endereco`, from its
// note segment in memory.
int FVisitaBuildId(dl_phdr_info* info, size_t, void* dados) {
  auto* busca = static_cast<TBuscaBuildId*>(dados);
  bool contem = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& s = info->dlpi_phdr[i];
    uintptr_t inicio = info->dlpi_addr + s.p_vaddr;
    if (s.p_type == PT_LOAD && busca->endereco >= inicio && busca->endereco < inicio + s.p_memsz) contem = true;
  }
  if (!contem) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& s = info->dlpi_phdr[i];
    if (s.p_type != PT_NOTE) continue;
    const char* nota = reinterpret_cast<const char*>(info->dlpi_addr + s.p_vaddr);
    const char* fim = nota + s.p_memsz;
    while (nota + sizeof(ElfW(Nhdr)) <= fim) {
      ElfW(Nhdr) cabecalho;
      std::memcpy(&cabecalho, nota, sizeof cabecalho);
      const char* nome = nota + sizeof cabecalho;
      const char* descricao = nome + ((cabecalho.n_namesz + 3) & ~3u);
      if (cabecalho.n_type == NT_GNU_BUILD_ID && cabecalho.n_namesz == 4 && std::memcmp(nome, "GNU", 4) == 0) {
        for (unsigned b = 0; b < cabecalho.n_descsz; ++b) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(descricao[b]));
          busca->id += hex;
        }
        return 1;
      }
      nota = descricao + ((cabecalho.n_descsz + 3) & ~3u);
    }
  }
  return 1;
}

// Where the system keeps the separate debug file of the module that holds
// `endereco` (found by build ID); empty when the module has no build ID.
std::string FArquivoDepuracaoSeparado(const void* endereco) {
  TBuscaBuildId busca;
  busca.endereco = reinterpret_cast<uintptr_t>(endereco);
  dl_iterate_phdr(FVisitaBuildId, &busca);
  if (busca.id.size() < 3) return std::string();
  return "/usr/lib/debug/.build-id/" + busca.id.substr(0, 2) + "/" + busca.id.substr(2) + ".debug";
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

TEST(Pilha, SoAInformacaoDeDepuracaoDoProgramaELida) {
  // An address inside the C library, whose separate debug file the system
  // may hold: the description reads it from the library's symbols alone.
  void* getpidDaBiblioteca = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(getpidDaBiblioteca, nullptr);
  const std::string depuracao = FArquivoDepuracaoSeparado(getpidDaBiblioteca);
  if (depuracao.empty() || !std::filesystem::exists(depuracao))
    GTEST_SKIP() << "no separate debug file of the C library installed (libc6-dbg)";
  PPreparaDescricaoPilha();
  std::string descricao = FDescreveQuadro(static_cast<char*>(getpidDaBiblioteca) + 2);
  TDescricao d;
  ASSERT_TRUE(FAnalisa(descricao, d)) << descricao;
  EXPECT_EQ(d.modulo.substr(0, 5), "libc.") << descricao;
  EXPECT_EQ(d.resto.find('"'), std::string::npos) << "the C library's debug file was read: " << descricao;

  // Other readers of the loaded modules still see every one of them.
  TBuscaBuildId busca;
  busca.endereco = reinterpret_cast<uintptr_t>(getpidDaBiblioteca);
  EXPECT_EQ(dl_iterate_phdr(FVisitaBuildId, &busca), 1);
}

TEST(Pilha, ThreadsQueDescrevemAoMesmoTempoTemAMesmaDescricao) {
  TRegistroLigado ligado;
  PLancaECaptura("a");
  const std::vector<void*> pilha = FQuadrosDoPrograma(FUltimaPilhaThread());
  ASSERT_FALSE(pilha.empty());
  std::string esperada;
  for (void* q : pilha) esperada += FDescreveQuadro(q) + "\n";
  // Each thread keeps the first description that differs, if any.
  std::vector<std::string> diferentes(8);
  std::vector<std::thread> threads;
  for (std::string& diferente : diferentes)
    threads.emplace_back([&pilha, &esperada, &diferente] {
      for (int volta = 0; volta < 20 && diferente.empty(); ++volta) {
        std::string texto;
        for (void* q : pilha) texto += FDescreveQuadro(q) + "\n";
        if (texto != esperada) diferente = texto;
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& diferente : diferentes) EXPECT_EQ(diferente, "") << "expected:\n" << esperada;
}
