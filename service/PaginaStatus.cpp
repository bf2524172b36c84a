/*
 * Builds the status page as a list of lines: a summary row for each instance in a first pass, then
 * a table of databases for each in a second, all joined with CR LF. Values pass through
 * FEscapaHTML before FPreenche puts them into a row pattern. Text written here in UTF-8, and the
 * error texts, also go through a small decoder that yields one Windows-1252 byte per character. No
 * state is kept except the converted heading row.
 */
#include "service/PaginaStatus.h"

#include <array>
#include <utility>

namespace {

// The state cell of an instance, indexed by its Ativo flag.
constexpr std::array<const char*, 2> kEstado = {"N", "S"};

// Windows-1252 bytes 0x80..0x9F and the characters they stand for (0 where
// the byte is unassigned).
constexpr std::array<char32_t, 32> kAltos1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ASCII and 0xA0 to 0xFF have the same value in both sets; the rest is searched in the table,
// where the position gives the byte: U+20AC is at index 0 and becomes 0x80. The test for 0 keeps
// unassigned slots from matching.
char FByte1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < kAltos1252.size(); ++i)
    if (kAltos1252[i] != 0 && kAltos1252[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Length of the UTF-8 sequence that starts with `b`, or 0 for a byte that
// cannot start one.
size_t FTamanhoSequencia(unsigned char b) {
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused here; likewise,
  // lead bytes above 0xF4 would pass U+10FFFF.
  if ((b & 0xE0) == 0xC0 && b >= 0xC2) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes the sequence of `tamanho` bytes at `p`; false when it is malformed.
bool FDecodificaSequencia(std::string_view p, size_t tamanho, char32_t& c) {
  if (p.size() < tamanho) return false;
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For "º", bytes C2 BA, this gives 2, and the loop makes (2 << 6) | 0x3A = 0xBA.
  c = static_cast<unsigned char>(p[0]) & (tamanho == 1 ? 0x7F : 0x7F >> tamanho);
  for (size_t i = 1; i < tamanho; ++i) {
    auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // Smallest character allowed for each length, indexed by tamanho. It rejects overlong forms such
  // as E0 80 80; the surrogate range is rejected too.
  static constexpr char32_t kMinimo[] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= kMinimo[tamanho] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Fills a printf-style pattern whose only conversions are "%s", in order.
std::string FPreenche(std::string_view modelo, std::initializer_list<std::string_view> valores) {
  std::string saida;
  auto valor = valores.begin();
  for (size_t i = 0; i < modelo.size(); ++i) {
    if (modelo[i] == '%' && i + 1 < modelo.size() && modelo[i + 1] == 's' && valor != valores.end()) {
      saida += *valor++;
      ++i;
    } else {
      saida += modelo[i];
    }
  }
  return saida;
}

const std::string& FLinhaTitulos() {
  // Converted on the first call only; initialization of a local static is thread-safe, so
  // concurrent page builds can share it.
  static const std::string linha = FUtf8ParaWindows1252(
      "<thead><tr><th>ID</th><th>URL</th><th>Porta</th><th>Ativo</th>"
      "<th>Nº Conexões</th><th>Nº Bancos</th></tr></thead>");
  return linha;
}

std::string FLinhaResumo(const TLinhaStatus& i) {
  // The views passed here point to temporary strings that live until the end of this full
  // expression. FPreenche copies them into its result before that, so the list must not be stored
  // for later use.
  return FPreenche("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>",
                   {FEscapaHTML(i.ID), FEscapaHTML(i.URL), FEscapaHTML(i.Porta), kEstado[i.Ativo ? 1 : 0],
                    std::to_string(i.NumConexoes), std::to_string(i.NumBancos)});
}

void PAdicionaTabelaBancos(const TLinhaStatus& i, std::vector<std::string>& linhas) {
  linhas.emplace_back("<table border=\"1\">");
  linhas.emplace_back("<thead>");
  linhas.push_back(FPreenche("<tr><th>Servidor %s, %s, %s/%s</th></tr>",
                             {FEscapaHTML(i.ID), FEscapaHTML(i.VersaoServidor), FEscapaHTML(i.URL),
                              FEscapaHTML(i.Porta)}));
  linhas.emplace_back("</thead>");
  linhas.emplace_back("<tbody>");
  for (const auto& banco : i.Bancos)
    linhas.push_back(FPreenche("<tr><td>%s</td></tr>", {FEscapaHTML(banco)}));
  linhas.emplace_back("</tbody>");
  linhas.emplace_back("</table>");
}

}  // namespace

std::vector<std::string> FLinhasPaginaStatus(const std::vector<TLinhaStatus>& instancias) {
  std::vector<std::string> linhas = {
      "<html>",
      "<head><title>FireBird Sentrova</title></head>",
      "<body>",
      "<table border=\"1\">",
      FLinhaTitulos(),
      "<tbody>",
  };
  for (const auto& i : instancias) linhas.push_back(FLinhaResumo(i));
  linhas.emplace_back("</tbody>");
  linhas.emplace_back("</table>");
  // An instance without databases still gets its table, with the heading and an empty body.
  for (const auto& i : instancias) PAdicionaTabelaBancos(i, linhas);
  linhas.emplace_back("</body></html>");
  return linhas;
}

std::string FJuntaLinhas(const std::vector<std::string>& linhas) {
  size_t tamanho = 0;
  // The 2 is the CR LF added to each line, so the reserve matches the final size exactly.
  for (const auto& l : linhas) tamanho += l.size() + 2;
  std::string texto;
  texto.reserve(tamanho);
  for (const auto& l : linhas) {
    texto += l;
    texto += "\r\n";
  }
  return texto;
}

std::string FCorpoPaginaStatus(const std::vector<TLinhaStatus>& instancias) {
  return FJuntaLinhas(FLinhasPaginaStatus(instancias));
}

std::string FPaginaErro(const std::string& classe, const std::string& mensagem) {
  return FPreenche("<p><H1>%s</H1></p><p><H2>%s</H2></p>",
                   {FEscapaHTML(FUtf8ParaWindows1252(classe)), FEscapaHTML(FUtf8ParaWindows1252(mensagem))});
}

std::string FEscapaHTML(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  // A single pass over the input, so the '&' of a reference just written is not escaped again.
  for (char c : texto) {
    switch (c) {
      case '&': saida += "&amp;"; break;
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      case '"': saida += "&quot;"; break;
      default: saida += c;
    }
  }
  return saida;
}

std::string FUtf8ParaWindows1252(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (size_t i = 0; i < texto.size();) {
    size_t tamanho = FTamanhoSequencia(static_cast<unsigned char>(texto[i]));
    char32_t c = 0;
    if (tamanho == 0 || !FDecodificaSequencia(texto.substr(i), tamanho, c)) {
      // Only one byte is skipped on a malformed sequence, so decoding resumes at the next one: in
      // C2 41, C2 is copied and 41 is still read as "A".
      saida += texto[i++];
      continue;
    }
    saida += FByte1252(c);
    i += tamanho;
  }
  return saida;
}
