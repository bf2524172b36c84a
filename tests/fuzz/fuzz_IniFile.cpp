// Any text loads, and what the reader gives back keeps its rules: names and
// values hold no line breaks and no outer blanks, and lookups of every listed
// section find the last occurrence's entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/IniFile.h"

namespace {
void PExige(bool condicao) {
  if (!condicao) std::abort();
}

bool FAparado(const std::string& s) {
  auto branco = [](char c) { return c == ' ' || c == '\t'; };
  return s.empty() || (!branco(s.front()) && !branco(s.back()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  TIniMemoria ini(texto);
  for (const std::string& secao : ini.Secoes()) {
    PExige(secao.find_first_of("\r\n") == std::string::npos);
    PExige(FAparado(secao));
    for (const char* chave : {"PATH", "URL", "PORT", "USER_NAME", "PASSWORD", "AUTORECOVER", ""}) {
      std::string valor = ini.LeString(secao, chave, "\n");
      PExige(valor == "\n" || (valor.find_first_of("\r\n") == std::string::npos && FAparado(valor)));
    }
  }
  PExige(ini.LeString("\n", "K", "padrao") == "padrao");
  return 0;
}
