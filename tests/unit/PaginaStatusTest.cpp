/*
 * Compares the HTML status page with exact expected text. The page tests fill TLinhaStatus values,
 * pass them to FLinhasPaginaStatus and check either the whole list of lines or single lines by
 * index, while the others call the joining, error page, conversion and escaping functions
 * directly. kInicio holds the six lines that open the page, so the first instance's row is at
 * index 6. Adding or removing a fixed line shifts the literal indexes and the byte count expected
 * below.
 */
#include <gtest/gtest.h>

#include "service/PaginaStatus.h"

namespace {

// The fixed lines, in Windows-1252 ("º" = 0xBA, "õ" = 0xF5).
const std::vector<std::string> kInicio = {
    "<html>",
    "<head><title>FireBird Sentrova</title></head>",
    "<body>",
    "<table border=\"1\">",
    "<thead><tr><th>ID</th><th>URL</th><th>Porta</th><th>Ativo</th>"
    "<th>N\xBA Conex\xF5" "es</th><th>N\xBA Bancos</th></tr></thead>",
    "<tbody>",
};

// Takes the first list by value, so the insertion extends a copy and the shared kInicio stays
// unchanged.
std::vector<std::string> FCom(std::vector<std::string> linhas, const std::vector<std::string>& mais) {
  linhas.insert(linhas.end(), mais.begin(), mais.end());
  return linhas;
}

// The databases are deliberately out of alphabetical order: the page must list c, a, b as given,
// so sorting them would fail the test.
TLinhaStatus FNoAr() {
  TLinhaStatus i;
  i.ID = "PRINCIPAL";
  i.URL = "127.0.0.1";
  i.Porta = "3050";
  i.Ativo = true;
  i.VersaoServidor = "LI-V3.0.11.33703 Firebird 3.0";
  i.NumConexoes = 4;
  i.NumBancos = 3;
  i.Bancos = {"/dados/c.fdb", "/dados/a.fdb", "/dados/b.fdb"};
  return i;
}

// The two counts and the database list are left at their defaults, which the page shows as 0, 0
// and a table body without rows.
TLinhaStatus FForaDoAr() {
  TLinhaStatus i;
  i.ID = "RESERVA";
  i.URL = "10.0.0.2";
  i.Porta = "3051";
  i.Ativo = false;
  i.VersaoServidor = "LI-V3.0.10 Firebird 3.0";  // from its last successful probe
  return i;
}

TEST(PaginaStatus, SemInstanciasOCabecalhoVemDiretoAntesDoFim) {
  auto linhas = FLinhasPaginaStatus({});
  EXPECT_EQ(linhas, FCom(kInicio, {"</tbody>", "</table>", "</body></html>"}));
}

// All the summary rows come first in one table. A table for each instance follows in the same
// order, and is present even for the inactive one, with its stored version.
TEST(PaginaStatus, InstanciaNoArEInstanciaForaDoAr) {
  auto linhas = FLinhasPaginaStatus({FNoAr(), FForaDoAr()});
  EXPECT_EQ(linhas,
            FCom(kInicio,
                 {
                     "<tr><td>PRINCIPAL</td><td>127.0.0.1</td><td>3050</td><td>S</td><td>4</td><td>3</td></tr>",
                     "<tr><td>RESERVA</td><td>10.0.0.2</td><td>3051</td><td>N</td><td>0</td><td>0</td></tr>",
                     "</tbody>",
                     "</table>",
                     "<table border=\"1\">",
                     "<thead>",
                     "<tr><th>Servidor PRINCIPAL, LI-V3.0.11.33703 Firebird 3.0, 127.0.0.1/3050</th></tr>",
                     "</thead>",
                     "<tbody>",
                     "<tr><td>/dados/c.fdb</td></tr>",
                     "<tr><td>/dados/a.fdb</td></tr>",
                     "<tr><td>/dados/b.fdb</td></tr>",
                     "</tbody>",
                     "</table>",
                     "<table border=\"1\">",
                     "<thead>",
                     "<tr><th>Servidor RESERVA, LI-V3.0.10 Firebird 3.0, 10.0.0.2/3051</th></tr>",
                     "</thead>",
                     "<tbody>",
                     "</tbody>",
                     "</table>",
                     "</body></html>",
                 }));
}

// URL, port and version stay unset: their cells are empty, and the title keeps its separators,
// giving "X, , /". The counts check that a minus sign and the largest 32-bit signed value print in
// full.
TEST(PaginaStatus, ContagensComSinalEVersaoVazia) {
  TLinhaStatus i;
  i.ID = "X";
  i.NumConexoes = -1;
  i.NumBancos = 2147483647;
  auto linhas = FLinhasPaginaStatus({i});
  EXPECT_EQ(linhas[6], "<tr><td>X</td><td></td><td></td><td>N</td><td>-1</td><td>2147483647</td></tr>");
  // With one instance, index 6 is its row, 7 and 8 close the summary, 9 and 10 open its own table,
  // and 11 is the title.
  EXPECT_EQ(linhas[11], "<tr><th>Servidor X, , /</th></tr>");
}

TEST(PaginaStatus, CorpoTerminaComCrLfEContaCadaCaractereComoUmByte) {
  std::string corpo = FCorpoPaginaStatus({});
  std::string esperado;
  for (const auto& l : FCom(kInicio, {"</tbody>", "</table>", "</body></html>"})) esperado += l + "\r\n";
  EXPECT_EQ(corpo, esperado);
  // The nine lines hold 225 bytes and their nine CR LF pairs add 18. In UTF-8 the three accented
  // letters would take two bytes each, making 246.
  EXPECT_EQ(corpo.size(), 243u);  // "º" twice and "õ" once, one byte each
  EXPECT_EQ(corpo.find("\xC2\xBA"), std::string::npos);  // no UTF-8 in the page
  EXPECT_EQ(corpo.substr(corpo.size() - 16), "</body></html>\r\n");
  EXPECT_EQ(FJuntaLinhas({}), "");
  // An empty line still gets its own CR LF, unlike an empty list, which yields no text.
  EXPECT_EQ(FJuntaLinhas({"a", ""}), "a\r\n\r\n");
}

TEST(PaginaStatus, ValoresComMarcacaoSaemEscapados) {
  TLinhaStatus i = FNoAr();
  i.ID = "<b>\"A&B\"</b>";
  i.Porta = "3050\"><script>";
  i.VersaoServidor = "V<1>";
  // Two databases are listed while NumBancos stays 3 from FNoAr, and the row still expects 3: the
  // cell shows the field, not the length of the list.
  i.Bancos = {"/d/<img src=x>.fdb", "/d/acentuação.fdb"};
  auto linhas = FLinhasPaginaStatus({i});
  EXPECT_EQ(linhas[6],
            "<tr><td>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;</td><td>127.0.0.1</td>"
            "<td>3050&quot;&gt;&lt;script&gt;</td><td>S</td><td>4</td><td>3</td></tr>");
  EXPECT_EQ(linhas[11],
            "<tr><th>Servidor &lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;, V&lt;1&gt;, 127.0.0.1/"
            "3050&quot;&gt;&lt;script&gt;</th></tr>");
  EXPECT_EQ(linhas[14], "<tr><td>/d/&lt;img src=x&gt;.fdb</td></tr>");
  // Values are otherwise copied byte for byte, without conversion.
  EXPECT_EQ(linhas[15], "<tr><td>/d/acentuação.fdb</td></tr>");
}

// The expected literal is split after \xF5 because a hex escape takes in every hex digit that
// follows, and the "e" of "es" would become part of it.
TEST(PaginaStatus, PaginaDeErro) {
  EXPECT_EQ(FPaginaErro("EErroFirebird", "Erro ao conectar"),
            "<p><H1>EErroFirebird</H1></p><p><H2>Erro ao conectar</H2></p>");
  // The system's UTF-8 text becomes Windows-1252, and markup is escaped.
  EXPECT_EQ(FPaginaErro("EErro", "Não foram encontradas as informações do banco \"<X>\""),
            "<p><H1>EErro</H1></p><p><H2>N\xE3o foram encontradas as informa\xE7\xF5"
            "es do banco &quot;&lt;X&gt;&quot;</H2></p>");
  EXPECT_EQ(FPaginaErro("", ""), "<p><H1></H1></p><p><H2></H2></p>");
}

// A character with no Windows-1252 equivalent becomes one question mark however many bytes it has,
// so the four-byte emoji gives a single "?". In "N\xE3o" the byte E3 would start a three-byte
// sequence, but "o" cannot continue it, so E3 is kept.
TEST(PaginaStatus, ConversaoParaWindows1252) {
  struct Caso { std::string utf8, esperado; };
  for (const Caso& c : {
           Caso{"abc <&>", "abc <&>"},
           Caso{"º õ ã ç É ÿ", "\xBA \xF5 \xE3 \xE7 \xC9 \xFF"},
           Caso{"€ “x” – …", "\x80 \x93x\x94 \x96 \x85"},
           Caso{"ĉ 中 😀", "? ? ?"},
           // Bytes that are not UTF-8 are kept: already Windows-1252, say.
           Caso{"N\xE3o", "N\xE3o"},
           Caso{"\xC3", "\xC3"},
           Caso{"\xED\xA0\x80", "\xED\xA0\x80"},  // a surrogate is not UTF-8
           Caso{"\xC0\xAF", "\xC0\xAF"},          // nor is an overlong form
       }) {
    EXPECT_EQ(FUtf8ParaWindows1252(c.utf8), c.esperado) << c.utf8;
  }
}

// The ampersands that escaping introduces must not be escaped again: replacing "&" after "<" would
// turn "&lt;" into "&amp;lt;". The apostrophe passes through unchanged.
TEST(PaginaStatus, EscapaSoOsQuatroCaracteres) {
  EXPECT_EQ(FEscapaHTML("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(FEscapaHTML("/dados/banco 1.fdb"), "/dados/banco 1.fdb");
  EXPECT_EQ(FEscapaHTML(""), "");
}

}  // namespace
