// Describing a return address on POSIX: dladdr gives the module, its load
// address and its exported symbol; libbacktrace finds the running program's
// debug information by itself. The line itself is made in
// platform/DescricaoPilha.cpp.
#include "platform/Pilha.h"

#include <cstdint>
#include <dlfcn.h>
#include <optional>

#include "platform/DescricaoPilhaInterna.h"

std::string FNomeDoArquivo(const std::string& caminho) {
  size_t barra = caminho.rfind('/');
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

#ifdef SENTROVA_LIBBACKTRACE
TLeitorDepuracao FAbreLeitorDepuracao() { return FLeitorDoArquivo(nullptr, 0); }
#endif

std::string FDescreveQuadro(void* endereco) {
  uintptr_t retorno = reinterpret_cast<uintptr_t>(endereco);
  Dl_info info{};
  if (dladdr(endereco, &info) == 0) info = Dl_info{};
  uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string modulo = info.dli_fname ? FNomeDoArquivo(info.dli_fname) : std::string("?");
  std::string texto = FCabecalhoQuadro(retorno - base - kInicioCodigo, modulo, retorno);
  std::optional<TSimbolo> simboloModulo;
  if (info.dli_sname != nullptr)
    simboloModulo = TSimbolo{info.dli_sname, reinterpret_cast<uintptr_t>(info.dli_saddr)};
  return texto + FItensRotina(retorno, modulo, simboloModulo);
}
