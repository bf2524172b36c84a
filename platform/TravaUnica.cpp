// What the one-holder locks share on every platform: the digest of a name.
#include "platform/TravaUnica.h"

#include <cstdint>
#include <cstdio>

std::string FResumoTexto(const std::string& texto) {
  uint64_t resumo = 14695981039346656037ull;
  for (unsigned char c : texto) {
    resumo ^= c;
    resumo *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(resumo));
  return hex;
}
