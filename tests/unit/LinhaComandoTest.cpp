// The command line's split by the Windows rules and the quoting that gives
// every argument back whole: the same text on both systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Processo.h"

namespace {
using V = std::vector<std::string>;

std::string FLinha(const V& argumentos) {
  std::string linha;
  for (const std::string& a : argumentos) linha += (linha.empty() ? "" : " ") + FCitaArgumento(a);
  return linha;
}
}  // namespace

// Backslashes count only right before a double quote: 2n of them give n and
// the quote groups; 2n+1 give n and a literal quote.
TEST(LinhaComando, BarrasAntesDeAspasComoOWindows) {
  struct Caso { const char* linha; V partes; };
  const Caso casos[] = {
      {R"(a\b c\\d)", V{R"(a\b)", R"(c\\d)"}},
      {R"(C:\S\ x)", V{R"(C:\S\)", "x"}},
      {R"(a\"b)", V{R"(a"b)"}},
      {R"(a\\"b c")", V{R"(a\b c)"}},
      {R"(a\\\"b c)", V{R"(a\"b)", "c"}},
      {R"("a\\" b)", V{R"(a\)", "b"}},
      {R"("a\\\\" b)", V{R"(a\\)", "b"}},
      {R"("a\" b")", V{R"(a" b)"}},
      {R"("C:\dir\\" x)", V{R"(C:\dir\)", "x"}},
      {R"(\\\\\")", V{R"(\\")"}},
      {R"(\)", V{R"(\)"}},
  };
  for (const Caso& c : casos) EXPECT_EQ(FDivideLinhaComando(c.linha), c.partes) << c.linha;
}

TEST(LinhaComando, CitaSoQuandoPrecisaEEscapaAspasEBarras) {
  struct Caso { const char* argumento; const char* citado; };
  const Caso casos[] = {
      {"SYSDBA", "SYSDBA"},
      {"localhost/3050", "localhost/3050"},
      {R"(C:\S\)", R"(C:\S\)"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(a\b c)", R"("a\b c")"},
      {"o'brien", "o'brien"},
  };
  for (const Caso& c : casos) EXPECT_EQ(FCitaArgumento(c.argumento), c.citado) << c.argumento;
}

// Any user name or URL arrives as one argument, whatever it holds: blanks,
// double and single quotes, backslashes (also at the end).
TEST(LinhaComando, CitarEDividirDevolvemOsArgumentos) {
  const V tabela[] = {
      V{"Parvex", "localhost/3050", "us er", "-"},
      V{"p", R"(a"b)", R"(")", R"(\)", R"(a\)", R"(a b\)", R"(\\")", "x'y", "'"},
      V{"p", R"(C:\Program Files\Sentrova\)", R"(wx 'y)", "\t", " lead", "trail "},
      V{R"(/x y/bin/fbserver)", "-a", "-p", "3050"},
  };
  for (const V& argumentos : tabela) EXPECT_EQ(FDivideLinhaComando(FLinha(argumentos)), argumentos) << FLinha(argumentos);

  // Many texts made of the characters that matter, from a fixed seed.
  const char alfabeto[] = {'a', ' ', '"', '\\', '\t', '\'', 'z'};
  uint32_t semente = 12345;
  auto fProximo = [&] { return semente = semente * 1103515245u + 12345u, (semente >> 16) & 0x7fff; };
  for (int caso = 0; caso < 3000; ++caso) {
    V argumentos{"programa"};
    int n = 1 + static_cast<int>(fProximo() % 4);
    for (int i = 0; i < n; ++i) {
      std::string a;
      int tamanho = 1 + static_cast<int>(fProximo() % 8);
      for (int k = 0; k < tamanho; ++k) a += alfabeto[fProximo() % sizeof alfabeto];
      argumentos.push_back(a);
    }
    ASSERT_EQ(FDivideLinhaComando(FLinha(argumentos)), argumentos) << FLinha(argumentos);
  }
}

// An empty argument is written as "" and, where an argument would begin,
// skipped like a blank: it never turns into a further argument.
TEST(LinhaComando, ArgumentoVazioNaoViraArgumento) {
  EXPECT_EQ(FDivideLinhaComando(FLinha(V{"Parvex", "h/1", "", "-"})), (V{"Parvex", "h/1", "-"}));
}
