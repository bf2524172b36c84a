// What starting a process means on every platform: the command line's
// split into program and arguments by the rules of the Windows command line,
// the quoting that gives each argument back whole, and starting a program
// and waiting for its exit code through TProcesso.
#include "platform/Processo.h"

namespace {
bool FBranco(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> FDivideLinhaComando(std::string_view linhaComando) {
  std::vector<std::string> partes;
  std::string atual;
  bool entreAspas = false;
  size_t i = 0;
  while (i < linhaComando.size()) {
    char c = linhaComando[i];
    if (c == '\\') {
      size_t barras = 0;
      while (i < linhaComando.size() && linhaComando[i] == '\\') ++barras, ++i;
      if (i < linhaComando.size() && linhaComando[i] == '"') {
        atual.append(barras / 2, '\\');
        if (barras % 2 == 1) {  // an escaped, literal quote
          atual += '"';
          ++i;
        }
        // With an even count the quote is read as a grouping one next.
      } else {
        atual.append(barras, '\\');
      }
      continue;
    }
    if (c == '"') {
      entreAspas = !entreAspas;
    } else if (FBranco(c) && !entreAspas) {
      if (!atual.empty()) partes.push_back(std::move(atual));
      atual.clear();
    } else {
      atual += c;
    }
    ++i;
  }
  if (!atual.empty()) partes.push_back(std::move(atual));
  return partes;
}

std::string FCitaArgumento(std::string_view argumento) {
  if (!argumento.empty() && argumento.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(argumento);
  std::string citado = "\"";
  size_t barras = 0;
  for (char c : argumento) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    citado.append(c == '"' ? barras * 2 + 1 : barras, '\\');
    barras = 0;
    citado += c;
  }
  // Backslashes before the closing quote are doubled.
  citado.append(barras * 2, '\\');
  return citado + "\"";
}

bool FIniciaProcesso(const std::string& linhaComando, const std::string& diretorio, bool espera) {
  std::string erro;
  std::unique_ptr<TProcesso> processo = TProcesso::FInicia({linhaComando, diretorio, std::nullopt, {}}, erro);
  if (!processo || !espera) return false;
  processo->AguardaFim(std::chrono::milliseconds::max());
  return processo->CodigoSaida() == 0;
}
