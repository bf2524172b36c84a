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
thread_local TLacoMensagens* LacoDaThread = nullptr;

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
      anterior_(LacoDaThread) {
  sistema_ = FCriaJanela();
  LacoDaThread = this;
}

TLacoMensagens::~TLacoMensagens() {
  {
    // Timers that outlive their loop simply stop being scheduled.
    std::lock_guard<std::mutex> trava(mutex_);
    for (TTemporizador* t : temporizadores_) t->laco_ = nullptr;
    if (LacoDaThread == this) LacoDaThread = anterior_;
  }
  // Fails harmlessly on another thread, or once the loop's thread has ended
  // (its windows went with it).
  if (sistema_ != nullptr) DestroyWindow(static_cast<HWND>(sistema_));
}

TLacoMensagens* TLacoMensagens::FAtual() { return LacoDaThread; }

TLacoMensagens::Instante TLacoMensagens::Agora() const { return relogio_(); }

namespace {
void PAcorda(void* janela) {
  if (janela != nullptr) PostMessageA(static_cast<HWND>(janela), WM_ACORDA, 0, 0);
}
}  // namespace

void TLacoMensagens::Posta(std::function<void()> mensagem) {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    mensagens_.push_back(std::move(mensagem));
  }
  PAcorda(sistema_);
}

void TLacoMensagens::Termina() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    terminado_ = true;
  }
  PAcorda(sistema_);
}

bool TLacoMensagens::Terminado() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return terminado_;
}

void TLacoMensagens::SetTratadorErro(std::function<void(const std::exception&)> tratador) {
  std::lock_guard<std::mutex> trava(mutex_);
  tratadorErro_ = std::move(tratador);
}

void TLacoMensagens::PRegistra(TTemporizador* t) {
  std::lock_guard<std::mutex> trava(mutex_);
  temporizadores_.push_back(t);
}

void TLacoMensagens::PRemove(TTemporizador* t) {
  std::lock_guard<std::mutex> trava(mutex_);
  temporizadores_.erase(std::remove(temporizadores_.begin(), temporizadores_.end(), t),
                        temporizadores_.end());
}

bool TLacoMensagens::FProximo(std::unique_lock<std::mutex>&, std::function<void()>& tarefa,
                              Instante& espera) {
  espera = Instante::max();
  if (!mensagens_.empty()) {
    tarefa = std::move(mensagens_.front());
    mensagens_.pop_front();
    return true;
  }
  Instante agora = relogio_();
  for (TTemporizador* t : temporizadores_) {
    if (!t->ativo_ || t->executando_) continue;
    if (t->proximo_ <= agora) {
      // One tick for every elapsed phase: late ticks are coalesced.
      while (t->proximo_ <= agora) t->proximo_ += t->intervalo_;
      t->executando_ = true;
      tarefa = [this, t] {
        struct Fim {
          TLacoMensagens* laco;
          TTemporizador* t;
          ~Fim() {
            std::lock_guard<std::mutex> trava(laco->mutex_);
            // The timer may have been destroyed by its own handler's owner.
            if (std::find(laco->temporizadores_.begin(), laco->temporizadores_.end(), t) !=
                laco->temporizadores_.end())
              t->executando_ = false;
          }
        } fim{this, t};
        t->evento_();
      };
      return true;
    }
    espera = std::min(espera, t->proximo_);
  }
  return false;
}

void TLacoMensagens::PExecutaProtegido(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::function<void(const std::exception&)> tratador;
    {
      std::lock_guard<std::mutex> trava(mutex_);
      tratador = tratadorErro_;
    }
    if (tratador) {
      try {
        tratador(e);
      } catch (...) {
      }
    }
  }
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
  for (;;) {
    std::function<void()> tarefa;
    Instante espera;
    {
      std::unique_lock<std::mutex> trava(mutex_);
      if (!FProximo(trava, tarefa, espera)) return executados;
    }
    PExecutaProtegido(tarefa);
    ++executados;
  }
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

TTemporizador::TTemporizador(std::chrono::milliseconds intervalo, std::function<void()> evento)
    : laco_(TLacoMensagens::FAtual()), intervalo_(intervalo), evento_(std::move(evento)) {
  if (laco_) laco_->PRegistra(this);
}

TTemporizador::~TTemporizador() {
  if (laco_) laco_->PRemove(this);
}

void TTemporizador::SetAtivo(bool ativo) {
  if (!laco_) {
    ativo_ = ativo;
    return;
  }
  {
    std::lock_guard<std::mutex> trava(laco_->mutex_);
    if (ativo == ativo_) return;  // an armed timer keeps its phase
    ativo_ = ativo;
    if (ativo) proximo_ = laco_->relogio_() + intervalo_;
  }
  PAcorda(laco_->sistema_);
}

bool TTemporizador::Ativo() const {
  if (!laco_) return ativo_;
  std::lock_guard<std::mutex> trava(laco_->mutex_);
  return ativo_;
}
