// The stack records kept alike on every system: one buffer per thread,
// filled by the system's throw hook, and the process-wide on/off count.
#include "platform/Pilha.h"

#include <atomic>

#include "platform/PilhaInterna.h"

namespace {
constexpr int kMaxQuadros = 64;

struct TRegistro {
  void* quadros[kMaxQuadros];
  int quantidade;  // 0: nothing recorded
  bool gravando;   // guards against a throw while recording
};

thread_local TRegistro RegistroThread;
std::atomic<int> Ligacoes{0};
}  // namespace

// Not inlined, so that its return address lies in the throw hook.
__attribute__((noinline)) void PGravaPilha() {
  if (Ligacoes.load(std::memory_order_relaxed) <= 0) return;
  TRegistro& r = RegistroThread;
  if (r.gravando) return;
  r.gravando = true;
  void* emGancho = __builtin_return_address(0);
  void* quadros[kMaxQuadros + 8];
  int n = FCapturaPilha(quadros, kMaxQuadros + 8);
  // The first entries lie in the stack walk, in this routine (and in a
  // sanitizer's wrapper, if any) and in the hook; the throwing routine
  // comes next.
  int primeiro = 0;
  while (primeiro < n && quadros[primeiro] != emGancho) ++primeiro;
  primeiro = primeiro < n ? primeiro + 1 : 0;
  r.quantidade = 0;
  for (int i = primeiro; i < n && r.quantidade < kMaxQuadros; ++i) r.quadros[r.quantidade++] = quadros[i];
  r.gravando = false;
}

void PLigaRegistroPilha() {
  PPreparaRegistroPilha();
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
