// The loop on POSIX: the thread waits on a condition variable until a
// message is posted or the next tick is due.
#include "platform/LacoMensagens.h"

TLacoMensagens::TLacoMensagens(Relogio relogio)
    : relogio_(relogio ? std::move(relogio) : Relogio([] { return std::chrono::steady_clock::now(); })),
      anterior_(FLacoDaThread()) {
  FLacoDaThread() = this;
}

TLacoMensagens::~TLacoMensagens() { PSoltaTemporizadores(); }

void TLacoMensagens::PAcorda() { sinal_.notify_all(); }

int TLacoMensagens::ProcessaPendentes() { return FExecutaProntos(); }

void TLacoMensagens::Executa() {
  for (;;) {
    std::function<void()> tarefa;
    {
      std::unique_lock<std::mutex> trava(mutex_);
      for (;;) {
        if (terminado_) return;
        Instante espera;
        if (FProximo(trava, tarefa, espera)) break;
        if (espera == Instante::max())
          sinal_.wait(trava);
        else
          sinal_.wait_until(trava, espera);
      }
    }
    PExecutaProtegido(tarefa);
  }
}
