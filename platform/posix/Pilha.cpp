// Recording: the program defines __cxa_throw, so every throw in the process
// (the program's own and, through the exported symbol, the libraries') comes
// here first. The stack is recorded into the thread's buffer and the throw is
// handed on to the next definition (the C++ runtime's, or a sanitizer's).
#include "platform/Pilha.h"
#include "platform/PilhaInterna.h"

#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

namespace {
using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

TCxaThrow FProximoCxaThrow() {
  static TCxaThrow proximo = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return proximo;
}

// Whatever is in the executable holds this address's module.
void* FBaseExecutavel() {
  static void* base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&FBaseExecutavel), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}
}  // namespace

extern "C" void __asan_handle_no_return() __attribute__((weak));

extern "C" void __cxa_throw(void* objeto, std::type_info* tipo, void (*destrutor)(void*)) {
  PGravaPilha();
  TCxaThrow proximo = FProximoCxaThrow();
  if (proximo == nullptr) std::abort();
  if (__asan_handle_no_return) __asan_handle_no_return();
  proximo(objeto, tipo, destrutor);
  std::abort();  // not reached: the runtime's __cxa_throw never returns
}

int FCapturaPilha(void** quadros, int maximo) { return backtrace(quadros, maximo); }

void PPreparaRegistroPilha() {
  // The first backtrace() loads the unwinder; do it here, not inside a throw.
  void* aquece[2];
  backtrace(aquece, 2);
  FProximoCxaThrow();
  FBaseExecutavel();
}

std::vector<void*> FQuadrosDoPrograma(const std::vector<void*>& pilha) {
  std::vector<void*> doPrograma;
  void* base = FBaseExecutavel();
  for (void* endereco : pilha) {
    Dl_info info{};
    if (base != nullptr && dladdr(endereco, &info) != 0 && info.dli_fbase == base)
      doPrograma.push_back(endereco);
  }
  return doPrograma;
}
