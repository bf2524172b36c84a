// Decoding never fails on any stored text, and every text without a zero
// byte survives encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/FuncKelo.h"

namespace {
void PExige(bool condicao) {
  if (!condicao) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view entrada(reinterpret_cast<const char*>(dados), tamanho);

  std::string decodificado = FDecriptaString(entrada);
  PExige(decodificado.size() <= entrada.size() / 2);
  PExige(decodificado.find('\0') == std::string::npos);

  std::string texto(entrada.substr(0, entrada.find('\0')));
  std::string codificado = FEncriptaString(texto);
  PExige(codificado.size() == 2 * texto.size());
  PExige(codificado.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
  PExige(FDecriptaString(codificado) == texto);
  return 0;
}
