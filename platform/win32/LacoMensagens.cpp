// The loop of a thread is its Win32 message queue. Posted work and timer
// phases are kept here, as on every platform; a hidden message-only window
// of the loop's thread receives a wake-up message whenever something changes,
// and the thread waits in MsgWaitForMultipleObjectsEx, so messages for the
// thread's other windows (the tray icon, its menu) are dispatched in between.
#include "platform/LacoMensagens.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace {
const char* const ClasseJanela = "SentrovaLacoMensagens";
constexpr UINT WM_ACORDA = WM_APP + 1;

LRESULT CALLBACK FProcJanela(HWND janela, UINT mensagem, WPARAM w, LPARAM l) {
  if (mensagem == WM_ACORDA) return 0;
  return DefWindowProcA(janela, mensagem, w, l);
}

void PRegistraClasse() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    WNDCLASSEXA classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = FProcJanela;
    classe.hInstance = GetModuleHandleA(nullptr);
    classe.lpszClassName = ClasseJanela;
    RegisterClassExA(&classe);
  });
}

HWND FCriaJanela() {
  PRegistraClasse();
  return CreateWindowExA(0, ClasseJanela, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

DWORD FMilissegundosAte(TLacoMensagens::Instante agora, TLacoMensagens::Instante ate) {
  if (ate == TLacoMensagens::Instante::max()) return INFINITE;
  if (ate <= agora) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(ate - agora).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}
}  // namespace

TLacoMensagens::TLacoMensagens(Relogio relogio)
    : relogio_(relogio ? std::move(relogio) : Relogio([] { return std::chrono::steady_clock::now(); })),
      anterior_(FLacoDaThread()) {
  sistema_ = FCriaJanela();
  FLacoDaThread() = this;
}

TLacoMensagens::~TLacoMensagens() {
  PSoltaTemporizadores();
  // Fails harmlessly on another thread, or once the loop's thread has ended
  // (its windows went with it).
  if (sistema_ != nullptr) DestroyWindow(static_cast<HWND>(sistema_));
}

// Wakes the thread's message queue; harmless once the window is gone.
void TLacoMensagens::PAcorda() {
  if (sistema_ != nullptr) PostMessageA(static_cast<HWND>(sistema_), WM_ACORDA, 0, 0);
}

namespace {
// Dispatches the window messages already queued for this thread; returns how
// many were taken from the queue (wake-ups included: whoever woke the loop
// changed something it must look at again). WM_QUIT is dropped: the loop
// ends only by Termina.
int FDespachaJanelas(const std::function<void(const std::function<void()>&)>& protegido,
                     int* despachadas = nullptr) {
  int n = 0;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++n;
    if (msg.message == WM_QUIT || msg.message == WM_ACORDA) continue;
    protegido([&msg] {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    });
    if (despachadas) ++*despachadas;
  }
  return n;
}
}  // namespace

int TLacoMensagens::ProcessaPendentes() {
  auto protegido = [this](const std::function<void()>& f) { PExecutaProtegido(f); };
  int executados = 0;
  FDespachaJanelas(protegido, &executados);
  return executados + FExecutaProntos();
}

void TLacoMensagens::Executa() {
  auto protegido = [this](const std::function<void()>& f) { PExecutaProtegido(f); };
  for (;;) {
    std::function<void()> tarefa;
    Instante espera;
    bool temTarefa;
    {
      std::unique_lock<std::mutex> trava(mutex_);
      if (terminado_) return;
      temTarefa = FProximo(trava, tarefa, espera);
    }
    if (temTarefa) {
      PExecutaProtegido(tarefa);
      continue;
    }
    if (FDespachaJanelas(protegido) > 0) continue;
    // Wakes for any new message of the thread (MWMO_INPUTAVAILABLE also for
    // one that arrived before the call), or when the next tick is due.
    MsgWaitForMultipleObjectsEx(0, nullptr, FMilissegundosAte(relogio_(), espera), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}
