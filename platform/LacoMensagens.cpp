// The parts of the message loop that are the same on every platform: the
// queue of posted messages, the timers and their phases, and the error
// handler. How the thread waits and is woken lives beside this file.
#include "platform/LacoMensagens.h"

#include <algorithm>

TLacoMensagens*& TLacoMensagens::FLacoDaThread() {
  thread_local TLacoMensagens* laco = nullptr;
  return laco;
}

TLacoMensagens* TLacoMensagens::FAtual() { return FLacoDaThread(); }

TLacoMensagens::Instante TLacoMensagens::Agora() const { return relogio_(); }

void TLacoMensagens::PSoltaTemporizadores() {
  // A post under way through the poster ends before the loop goes.
  std::shared_ptr<TPostador> postador;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    postador = postador_;
  }
  if (postador) {
    std::lock_guard<std::mutex> trava(postador->mutex_);
    postador->laco_ = nullptr;
  }
  // Timers that outlive their loop (a module destroyed on another thread
  // after the loop) simply stop being scheduled.
  std::lock_guard<std::mutex> trava(mutex_);
  for (TTemporizador* t : temporizadores_) t->laco_ = nullptr;
  if (FLacoDaThread() == this) FLacoDaThread() = anterior_;
}

// Woken under the lock: the loop's thread may end and destroy the loop as
// soon as it sees the message, and destruction takes the same lock.
void TLacoMensagens::Posta(std::function<void()> mensagem) {
  std::lock_guard<std::mutex> trava(mutex_);
  mensagens_.push_back(std::move(mensagem));
  PAcorda();
}

std::shared_ptr<TLacoMensagens::TPostador> TLacoMensagens::FPostador() {
  std::lock_guard<std::mutex> trava(mutex_);
  if (!postador_) {
    postador_ = std::make_shared<TPostador>();
    postador_->laco_ = this;
  }
  return postador_;
}

bool TLacoMensagens::TPostador::Posta(std::function<void()> mensagem) {
  std::lock_guard<std::mutex> trava(mutex_);
  if (laco_ == nullptr) return false;
  laco_->Posta(std::move(mensagem));
  return true;
}

void TLacoMensagens::Termina() {
  std::lock_guard<std::mutex> trava(mutex_);
  terminado_ = true;
  PAcorda();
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

int TLacoMensagens::FExecutaProntos() {
  int executados = 0;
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
  std::lock_guard<std::mutex> trava(laco_->mutex_);
  if (ativo == ativo_) return;  // an armed timer keeps its phase
  ativo_ = ativo;
  if (ativo) proximo_ = laco_->relogio_() + intervalo_;
  laco_->PAcorda();
}

bool TTemporizador::Ativo() const {
  if (!laco_) return ativo_;
  std::lock_guard<std::mutex> trava(laco_->mutex_);
  return ativo_;
}
