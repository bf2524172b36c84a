#include "common/ChamadaComPrazo.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
std::atomic<int> abandonadas{0};
}

struct TExecutorComPrazo::TEstado {
  std::mutex trava;
  std::condition_variable chegou;    // to the thread: a call is pending, or the end
  std::condition_variable terminou;  // to the caller: the pending call returned
  std::function<void()> chamada;
  std::function<void()> aoRetornarTarde;
  bool pendente = false;    // a call waits for the thread or runs on it
  bool abandonada = false;  // the caller gave the running call up
  bool encerrar = false;    // the executor ends: no further call comes
};

TExecutorComPrazo::~TExecutorComPrazo() {
  if (!estado_) return;
  {
    std::lock_guard<std::mutex> trava(estado_->trava);
    estado_->encerrar = true;
  }
  estado_->chegou.notify_one();
  thread_.join();
}

int TExecutorComPrazo::FChamadasAbandonadas() { return abandonadas.load(); }

void TExecutorComPrazo::PTrabalha(std::shared_ptr<TEstado> estado) {
  std::unique_lock<std::mutex> trava(estado->trava);
  for (;;) {
    estado->chegou.wait(trava, [&] { return estado->pendente || estado->encerrar; });
    if (!estado->pendente) return;
    std::function<void()> chamada = std::move(estado->chamada);
    trava.unlock();
    chamada();
    trava.lock();
    estado->pendente = false;
    if (estado->abandonada) {
      std::function<void()> aoRetornarTarde = std::move(estado->aoRetornarTarde);
      trava.unlock();
      if (aoRetornarTarde) aoRetornarTarde();
      --abandonadas;
      return;
    }
    estado->aoRetornarTarde = nullptr;
    estado->terminou.notify_one();
  }
}

bool TExecutorComPrazo::FExecuta(std::function<void()> chamada, std::function<void()> aoRetornarTarde,
                                 std::chrono::milliseconds prazo) {
  if (!estado_) {
    // Kept only once its thread runs: a thread that cannot be made
    // (std::system_error) leaves the executor as it was.
    auto estado = std::make_shared<TEstado>();
    thread_ = std::thread(PTrabalha, estado);
    estado_ = std::move(estado);
  }
  std::unique_lock<std::mutex> trava(estado_->trava);
  estado_->chamada = std::move(chamada);
  estado_->aoRetornarTarde = std::move(aoRetornarTarde);
  estado_->pendente = true;
  estado_->chegou.notify_one();
  if (estado_->terminou.wait_for(trava, prazo, [&] { return !estado_->pendente; })) return true;
  // The thread stays with the call; the next call gets a new one.
  estado_->abandonada = true;
  ++abandonadas;
  trava.unlock();
  thread_.detach();
  estado_.reset();
  return false;
}
