// Runs blocking calls on a thread of its own, so that the caller can give a
// call up when it has not returned by its deadline.
//
// A call that was given up goes on running on its thread until it returns by
// itself (for a network call: when the peer answers or its connection
// breaks); then the thread runs the call's tidy-up step and ends. The next
// call gets a fresh thread; otherwise every call runs on the one thread the
// executor keeps, which sleeps between calls. Calls run one at a time, in the
// order given. One
// caller at a time: callers that share an executor hold their own lock.
//
//   TExecutorComPrazo executor;
//   auto dados = std::make_shared<Dados>();       // everything the call touches
//   if (!executor.FExecuta([dados] { ... }, [dados] { /* undo a late result */ },
//                          std::chrono::seconds(3)))
//     ...;                                        // given up; `dados` lives on with the call
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class TExecutorComPrazo {
public:
  TExecutorComPrazo() = default;
  // Ends and joins the idle thread. A thread still in a given-up call is left
  // to end by itself.
  ~TExecutorComPrazo();
  TExecutorComPrazo(const TExecutorComPrazo&) = delete;
  TExecutorComPrazo& operator=(const TExecutorComPrazo&) = delete;

  // Runs `chamada` and waits for it at most `prazo`. True when it returned in
  // time; false when it was given up, in which case `aoRetornarTarde` runs on
  // the call's thread right after the call returns. Everything either
  // function touches must be owned by the functions themselves (captured
  // shared pointers or copies): a given-up call outlives this frame and may
  // outlive the executor. Raises std::system_error when a thread is due and
  // cannot be made; the executor stays usable.
  bool FExecuta(std::function<void()> chamada, std::function<void()> aoRetornarTarde,
                std::chrono::milliseconds prazo);

  // Threads still inside a given-up call (process-wide, for leak checks).
  static int FChamadasAbandonadas();

private:
  struct TEstado;
  static void PTrabalha(std::shared_ptr<TEstado> estado);

  std::shared_ptr<TEstado> estado_;
  std::thread thread_;
};
