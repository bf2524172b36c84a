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

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <typeinfo>

namespace {
constexpr int kMaxQuadros = 64;

struct TRegistro {
  void* quadros[kMaxQuadros];
  int quantidade;  // 0: nothing recorded
  bool gravando;   // guards against a throw while recording
};

thread_local TRegistro RegistroThread;
std::atomic<int> Ligacoes{0};

// Not inlined, so that its return address lies in __wrap___cxa_throw.
__attribute__((noinline)) void PGravaPilha() {
  TRegistro& r = RegistroThread;
  if (r.gravando) return;
  r.gravando = true;
  void* emWrap = __builtin_return_address(0);
  void* quadros[kMaxQuadros + 4];
  int n = RtlCaptureStackBackTrace(0, kMaxQuadros + 4, quadros, nullptr);
  // The first entries lie in this routine and in the wrapper; the throwing
  // routine comes next.
  int primeiro = 0;
  while (primeiro < n && quadros[primeiro] != emWrap) ++primeiro;
  primeiro = primeiro < n ? primeiro + 1 : 0;
  r.quantidade = 0;
  for (int i = primeiro; i < n && r.quantidade < kMaxQuadros; ++i) r.quadros[r.quantidade++] = quadros[i];
  r.gravando = false;
}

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
  if (Ligacoes.load(std::memory_order_relaxed) > 0) PGravaPilha();
  __real___cxa_throw(objeto, tipo, destrutor);
}

void PLigaRegistroPilha() { Ligacoes.fetch_add(1); }

void PDesligaRegistroPilha() {
  int atual = Ligacoes.load();
  while (atual > 0 && !Ligacoes.compare_exchange_weak(atual, atual - 1)) {
  }
}

bool FRegistroPilhaLigado() { return Ligacoes.load() > 0; }

std::vector<void*> FUltimaPilhaThread() {
  const TRegistro& r = RegistroThread;
  return std::vector<void*>(r.quadros, r.quadros + r.quantidade);
}

std::vector<void*> FQuadrosDoPrograma(const std::vector<void*>& pilha) {
  std::vector<void*> doPrograma;
  HMODULE programa = GetModuleHandleA(nullptr);
  for (void* endereco : pilha)
    if (endereco != nullptr && FModuloDe(endereco) == programa) doPrograma.push_back(endereco);
  return doPrograma;
}
