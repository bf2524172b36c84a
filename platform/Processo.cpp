// What starting a process means on every platform: the command line's
// split into program and arguments by the rules of the Windows command line.
#include "platform/Processo.h"

namespace {
bool FBranco(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> FDivideLinhaComando(std::string_view linhaComando) {
  std::vector<std::string> partes;
  std::string atual;
  bool entreAspas = false;
  for (char c : linhaComando) {
    if (c == '"') {
      entreAspas = !entreAspas;
    } else if (FBranco(c) && !entreAspas) {
      if (!atual.empty()) partes.push_back(std::move(atual));
      atual.clear();
    } else {
      atual += c;
    }
  }
  if (!atual.empty()) partes.push_back(std::move(atual));
  return partes;
}
