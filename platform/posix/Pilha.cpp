// Recording: the program defines __cxa_throw, so every throw in the process
// (the program's own and, through the exported symbol, the libraries') comes
// here first. The stack is recorded into the thread's buffer and the throw is
// handed on to the next definition (the C++ runtime's, or a sanitizer's).
#include "platform/Pilha.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

namespace {
constexpr int kMaxQuadros = 64;

struct TRegistro {
  void* quadros[kMaxQuadros];
  int quantidade;  // 0: nothing recorded
  bool gravando;   // guards against a throw while recording
};

thread_local TRegistro RegistroThread;
std::atomic<int> Ligacoes{0};

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

TCxaThrow FProximoCxaThrow() {
  static TCxaThrow proximo = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return proximo;
}

// Not inlined, so that its return address lies in __cxa_throw.
__attribute__((noinline)) void PGravaPilha() {
  TRegistro& r = RegistroThread;
  if (r.gravando) return;
  r.gravando = true;
  void* emCxaThrow = __builtin_return_address(0);
  void* quadros[kMaxQuadros + 4];
  int n = backtrace(quadros, kMaxQuadros + 4);
  // The first entries lie in this routine (and in a sanitizer's wrapper of
  // backtrace, if any) and in __cxa_throw; the throwing routine comes next.
  int primeiro = 0;
  while (primeiro < n && quadros[primeiro] != emCxaThrow) ++primeiro;
  primeiro = primeiro < n ? primeiro + 1 : 0;
  r.quantidade = 0;
  for (int i = primeiro; i < n && r.quantidade < kMaxQuadros; ++i) r.quadros[r.quantidade++] = quadros[i];
  r.gravando = false;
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
  if (Ligacoes.load(std::memory_order_relaxed) > 0) PGravaPilha();
  TCxaThrow proximo = FProximoCxaThrow();
  if (proximo == nullptr) std::abort();
  if (__asan_handle_no_return) __asan_handle_no_return();
  proximo(objeto, tipo, destrutor);
  std::abort();  // not reached: the runtime's __cxa_throw never returns
}

void PLigaRegistroPilha() {
  // The first backtrace() loads the unwinder; do it here, not inside a throw.
  void* aquece[2];
  backtrace(aquece, 2);
  FProximoCxaThrow();
  FBaseExecutavel();
  Ligacoes.fetch_add(1);
}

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
  void* base = FBaseExecutavel();
  for (void* endereco : pilha) {
    Dl_info info{};
    if (base != nullptr && dladdr(endereco, &info) != 0 && info.dli_fbase == base)
      doPrograma.push_back(endereco);
  }
  return doPrograma;
}
