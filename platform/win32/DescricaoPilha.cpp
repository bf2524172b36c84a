// Describing a return address: the module that holds it and its load
// address. The Windows build carries no reader of the program's debug
// information yet, so frames are described by module and offsets (the first
// three items of the line); the offsets lead to routine and line with
// addr2line and the unstripped executable.
#include "platform/Pilha.h"

#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {
// Code of a module starts one page after its load address.
constexpr uintptr_t kInicioCodigo = 0x1000;

std::string FHex8(uintptr_t valor) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%08" PRIXPTR, valor);
  return texto;
}

std::string FPreenche(std::string texto, size_t largura) {
  if (texto.size() < largura) texto.resize(largura, ' ');
  return texto;
}
}  // namespace

// Nothing is loaded ahead: frames are described from the loaded modules alone.
void PPreparaDescricaoPilha() {}

std::string FDescreveQuadro(void* endereco) {
  uintptr_t absoluto = reinterpret_cast<uintptr_t>(endereco);
  HMODULE modulo = nullptr;
  std::string nome;
  uintptr_t base = 0;
  if (endereco != nullptr &&
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(endereco), &modulo)) {
    char caminho[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(modulo, caminho, MAX_PATH);
    nome.assign(caminho, n);
    size_t barra = nome.find_last_of("\\/");
    if (barra != std::string::npos) nome = nome.substr(barra + 1);
    base = reinterpret_cast<uintptr_t>(modulo);
  }
  uintptr_t deslocamento = base != 0 ? absoluto - base - kInicioCodigo : absoluto;
  return "(" + FHex8(deslocamento) + "){" + FPreenche(nome, 12) + "} [" + FHex8(absoluto) + "]";
}
