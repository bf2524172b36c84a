// One status collection shared by every page request that waits for it.
//
// A request that arrives while a collection runs waits for the next one, and
// that next collection serves every request that waited for it: whatever
// the number of requests, at most one collection runs at a time, and each
// request gets a collection that began after it arrived (never older data).
// The collection runs on the thread of one of the waiting requests.
//
// An error raised by a collection is given to every request that it served.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "service/PaginaStatus.h"

class TColetaCompartilhada {
public:
  using Coleta = std::function<std::vector<TLinhaStatus>()>;
  using Resultado = std::shared_ptr<const std::vector<TLinhaStatus>>;

  explicit TColetaCompartilhada(Coleta coleta);
  TColetaCompartilhada(const TColetaCompartilhada&) = delete;
  TColetaCompartilhada& operator=(const TColetaCompartilhada&) = delete;

  // Waits for a collection that begins after this call and returns its
  // rows, or raises its error. Safe to call from many threads at once.
  Resultado FObtem();

  // Collections begun so far.
  uint64_t Iniciadas() const;
  // Requests waiting now for a collection to end.
  int Aguardando() const;

private:
  const Coleta coleta_;
  mutable std::mutex mutex_;
  std::condition_variable fim_;
  uint64_t iniciadas_ = 0;
  uint64_t concluidas_ = 0;  // number of the last collection that ended
  bool emCurso_ = false;
  int aguardando_ = 0;
  Resultado ultimo_;         // rows of collection `concluidas_`, or its error:
  std::exception_ptr erro_;
};
