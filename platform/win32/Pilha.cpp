// Recording: the program is linked with --wrap=__cxa_throw, so every C++
// throw that the linker sees (the program's own and those inside the static
// C++ run-time) calls __wrap___cxa_throw first. The stack is recorded into
// the thread's buffer with RtlCaptureStackBackTrace, which walks the x64
// unwind tables that MinGW emits for every routine, and the throw goes on in
// the run-time's __cxa_throw.
//
// A vectored exception handler would see the throw too (MinGW raises C++
// errors as structured exceptions with GCC's own code), but it runs for every
// structured exception of the process, the system's included, and must tell
// them apart by an undocumented code. The linker's wrap sees exactly the C++
// throws, at the throw.
#include "platform/Pilha.h"
#include "platform/PilhaInterna.h"

#include <windows.h>

#include <cstdlib>
#include <typeinfo>

namespace {
// The module that holds the address (a null address would name the program).
HMODULE FModuloDe(void* endereco) {
  HMODULE modulo = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(endereco), &modulo))
    return nullptr;
  return modulo;
}
}  // namespace

extern "C" [[noreturn]] void __real___cxa_throw(void* objeto, std::type_info* tipo, void (*destrutor)(void*));

extern "C" [[noreturn]] void __wrap___cxa_throw(void* objeto, std::type_info* tipo, void (*destrutor)(void*)) {
  PGravaPilha();
  __real___cxa_throw(objeto, tipo, destrutor);
}

int FCapturaPilha(void** quadros, int maximo) {
  return RtlCaptureStackBackTrace(0, static_cast<DWORD>(maximo), quadros, nullptr);
}

void PPreparaRegistroPilha() {}

std::vector<void*> FQuadrosDoPrograma(const std::vector<void*>& pilha) {
  std::vector<void*> doPrograma;
  HMODULE programa = GetModuleHandleA(nullptr);
  for (void* endereco : pilha)
    if (endereco != nullptr && FModuloDe(endereco) == programa) doPrograma.push_back(endereco);
  return doPrograma;
}
