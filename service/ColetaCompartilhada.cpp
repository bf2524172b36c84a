/*
 * Shares collections through two counters and a flag under one mutex. Each caller fixes the number
 * of the collection it needs, then either waits on the condition variable or runs that collection
 * itself, with the mutex released meanwhile.
 */
#include "service/ColetaCompartilhada.h"

#include <utility>

TColetaCompartilhada::TColetaCompartilhada(Coleta coleta) : coleta_(std::move(coleta)) {}

TColetaCompartilhada::Resultado TColetaCompartilhada::FObtem() {
  std::unique_lock<std::mutex> trava(mutex_);
  // Collections are numbered in the order they begin; any collection after
  // the last one begun so far begins after this request arrived.
  const uint64_t alvo = iniciadas_ + 1;
  for (;;) {
    if (concluidas_ >= alvo) {
      if (erro_) std::rethrow_exception(erro_);
      return ultimo_;
    }
    // If collection 3 is running, new callers need 4. When 3 ends, one of them leaves the loop to
    // run 4 and the others wait again.
    if (!emCurso_) break;
    ++aguardando_;
    fim_.wait(trava);
    --aguardando_;
  }
  emCurso_ = true;
  const uint64_t numero = ++iniciadas_;
  trava.unlock();

  Resultado resultado;
  std::exception_ptr erro;
  try {
    resultado = std::make_shared<const std::vector<TLinhaStatus>>(coleta_());
  } catch (...) {
    erro = std::current_exception();
  }

  trava.lock();
  ultimo_ = resultado;
  erro_ = erro;
  concluidas_ = numero;
  emCurso_ = false;
  trava.unlock();
  fim_.notify_all();
  if (erro) std::rethrow_exception(erro);
  return resultado;
}

uint64_t TColetaCompartilhada::Iniciadas() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return iniciadas_;
}

int TColetaCompartilhada::Aguardando() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return aguardando_;
}
