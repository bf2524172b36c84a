// The request text of the status page's log line: cut at a fixed length,
// never inside a character, and marked as cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/GerenciadorWeb.h"

// Runs FTextoParametros over a table of parameter lists around the 1024-byte limit and compares
// each whole result, then pins the marker's wording.
TEST(TextoRequisicao, TextoLongoECortadoEmUmKiBSemPartirUmCaractere) {
  // Two spaces follow each item, so 1022 bytes plus 2 fill the limit exactly.
  const std::string a1022(1022, 'a');
  struct Caso {
    const char* nome;
    std::vector<std::string> parametros;
    std::string texto;
  };
  // The marker is added beyond the 1024 bytes: 600 + 2 + 422 reach the limit first. A two-byte é
  // after 1023 bytes would end at 1025, so it is dropped whole.
  const std::vector<Caso> casos{
      {"curto: como sempre foi", {"a=1", "b=x\ny"}, "a=1  b=x y  "},
      {"exatamente 1 KiB: inteiro", {a1022}, a1022 + "  "},
      {"um byte a mais: cortado", {a1022 + "a"}, a1022 + "a " + MarcaTextoCortado},
      {"\\xNN na borda sai inteiro", {a1022 + "\x01"}, a1022 + MarcaTextoCortado},
      {"UTF-8 na borda sai inteiro", {a1022 + "a\xC3\xA9"}, a1022 + "a" + MarcaTextoCortado},
      {"vários itens", {std::string(600, 'b'), std::string(600, 'c')},
       std::string(600, 'b') + "  " + std::string(422, 'c') + MarcaTextoCortado},
      {"corpo de 60 KiB", {"f=" + std::string(60 * 1024, 'x')}, "f=" + std::string(1022, 'x') + MarcaTextoCortado},
  };
  for (const Caso& c : casos) EXPECT_EQ(FTextoParametros(c.parametros), c.texto) << c.nome;
  // The table builds its expectations from the constant itself, so only this check notices a
  // changed marker.
  EXPECT_EQ(std::string(MarcaTextoCortado), " [cortado]");
}
