// The loop of a thread is its Win32 message queue. Posted work and timer
// phases are kept here, as on every platform; a hidden message-only window
// of the loop's thread receives a wake-up message whenever something changes,
// and the thread waits in MsgWaitForMultipleObjectsEx, so messages for the
// thread's other windows (the tray icon, its menu) are dispatched in between.
//
// Modal parts. A handler may enter a modal loop of the system on this thread:
// a message box (the dialog manager's loop) or a popup menu (the menu
// tracker's loop). Those loops dispatch every message posted to the thread's
// windows, the loop's own window included. So there the loop's window does
// the loop's work: a wake-up runs what is due and arms a window timer for the
// next tick, and that timer's message does the same. Executa itself never
// dispatches these two messages (it runs the work directly), so the window
// does this only from inside a modal loop. Once Termina was called, the
// window ends the modal parts of its thread instead (EndMenu for a menu,
// EndDialog for a dialog box), so that the handler returns and Executa with
// it.
#include "platform/LacoMensagens.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace {
const char* const ClasseJanela = "SentrovaLacoMensagens";
const char* const ClasseDialogo = "#32770";
constexpr UINT WM_ACORDA = WM_APP + 1;
constexpr UINT_PTR kTemporizadorModal = 1;

DWORD FMilissegundosAte(TLacoMensagens::Instante agora, TLacoMensagens::Instante ate) {
  if (ate == TLacoMensagens::Instante::max()) return INFINITE;
  if (ate <= agora) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(ate - agora).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

BOOL CALLBACK FEncerraDialogo(HWND janela, LPARAM) {
  char classe[16] = {};
  if (GetClassNameA(janela, classe, sizeof classe) > 0 && lstrcmpA(classe, ClasseDialogo) == 0)
    EndDialog(janela, IDCANCEL);
  return TRUE;
}
}  // namespace

// What the loop's window does inside a modal loop of the system.
class TLacoSistema {
public:
  static LRESULT CALLBACK FProcJanela(HWND janela, UINT mensagem, WPARAM w, LPARAM l) {
    if (mensagem == WM_ACORDA || (mensagem == WM_TIMER && w == kTemporizadorModal)) {
      auto* laco = reinterpret_cast<TLacoMensagens*>(GetWindowLongPtrA(janela, GWLP_USERDATA));
      if (laco != nullptr) PExecutaEmModal(*laco, janela);
      return 0;
    }
    return DefWindowProcA(janela, mensagem, w, l);
  }

  // Runs the queued messages and due ticks; then either arms the window
  // timer for the next tick or, once the loop was told to end, ends the
  // thread's modal parts.
  static void PExecutaEmModal(TLacoMensagens& laco, HWND janela) {
    for (;;) {
      std::function<void()> tarefa;
      TLacoMensagens::Instante espera;
      {
        std::unique_lock<std::mutex> trava(laco.mutex_);
        if (laco.terminado_) break;
        if (!laco.FProximo(trava, tarefa, espera)) {
          trava.unlock();
          DWORD ms = FMilissegundosAte(laco.relogio_(), espera);
          if (ms == INFINITE)
            KillTimer(janela, kTemporizadorModal);
          else
            SetTimer(janela, kTemporizadorModal, std::max<DWORD>(ms, USER_TIMER_MINIMUM), nullptr);
          return;
        }
      }
      laco.PExecutaProtegido(tarefa);
    }
    KillTimer(janela, kTemporizadorModal);
    PEncerraModais();
  }

  // Ends the popup menu and the dialog boxes open on this thread; each
  // returns from its modal loop after the message being dispatched.
  static void PEncerraModais() {
    EndMenu();
    EnumThreadWindows(GetCurrentThreadId(), FEncerraDialogo, 0);
  }
};

namespace {
void PRegistraClasse() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    WNDCLASSEXA classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = &TLacoSistema::FProcJanela;
    classe.hInstance = GetModuleHandleA(nullptr);
    classe.lpszClassName = ClasseJanela;
    RegisterClassExA(&classe);
  });
}

HWND FCriaJanela(TLacoMensagens* laco) {
  PRegistraClasse();
  HWND janela = CreateWindowExA(0, ClasseJanela, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (janela != nullptr) SetWindowLongPtrA(janela, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(laco));
  return janela;
}
}  // namespace

TLacoMensagens::TLacoMensagens(Relogio relogio)
    : relogio_(relogio ? std::move(relogio) : Relogio([] { return std::chrono::steady_clock::now(); })),
      anterior_(FLacoDaThread()) {
  sistema_ = FCriaJanela(this);
  FLacoDaThread() = this;
}

TLacoMensagens::~TLacoMensagens() {
  PSoltaTemporizadores();
  if (sistema_ != nullptr) {
    // The window may outlive the loop (destroyed on another thread, where
    // DestroyWindow fails): it must not reach the loop any more.
    SetWindowLongPtrA(static_cast<HWND>(sistema_), GWLP_USERDATA, 0);
    // Fails harmlessly on another thread, or once the loop's thread has
    // ended (its windows went with it).
    DestroyWindow(static_cast<HWND>(sistema_));
  }
}

// Wakes the thread's message queue; harmless once the window is gone.
void TLacoMensagens::PAcorda() {
  if (sistema_ != nullptr) PostMessageA(static_cast<HWND>(sistema_), WM_ACORDA, 0, 0);
}

namespace {
// Dispatches the window messages already queued for this thread; returns how
// many were taken from the queue (wake-ups included: whoever woke the loop
// changed something it must look at again). WM_QUIT is dropped: the loop
// ends only by Termina. The loop's own wake-ups and modal timer are taken
// without dispatching them: here the loop does its work itself.
int FDespachaJanelas(HWND doLaco, const std::function<void(const std::function<void()>&)>& protegido,
                     int* despachadas = nullptr) {
  int n = 0;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++n;
    if (msg.message == WM_QUIT) continue;
    if (msg.hwnd == doLaco && doLaco != nullptr && (msg.message == WM_ACORDA || msg.message == WM_TIMER)) {
      if (msg.message == WM_TIMER) KillTimer(doLaco, kTemporizadorModal);
      continue;
    }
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
  FDespachaJanelas(static_cast<HWND>(sistema_), protegido, &executados);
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
    if (FDespachaJanelas(static_cast<HWND>(sistema_), protegido) > 0) continue;
    // Wakes for any new message of the thread (MWMO_INPUTAVAILABLE also for
    // one that arrived before the call), or when the next tick is due.
    MsgWaitForMultipleObjectsEx(0, nullptr, FMilissegundosAte(relogio_(), espera), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}
