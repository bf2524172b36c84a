// The message loop of one thread and the timers bound to it.
//
// Every timer tick and every posted message runs on the loop's thread, one at
// a time. A timer belongs to the loop of the thread that created it; arming
// starts a fresh phase, disarming stops it, and ticks never pile up while a
// handler runs (a late tick is coalesced into the next phase boundary).
//
// On Windows the loop is the thread's message queue: Executa also dispatches
// the messages of the thread's windows (the tray icon and its menu).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TTemporizador;

class TLacoMensagens {
public:
  using Instante = std::chrono::steady_clock::time_point;
  using Relogio = std::function<Instante()>;

  // Becomes the loop of the calling thread. `relogio` replaces the steady
  // clock (tests drive time with it and call ProcessaPendentes).
  explicit TLacoMensagens(Relogio relogio = {});
  ~TLacoMensagens();
  TLacoMensagens(const TLacoMensagens&) = delete;
  TLacoMensagens& operator=(const TLacoMensagens&) = delete;

  // The loop of the calling thread, or none.
  static TLacoMensagens* FAtual();

  // Queues a message for the loop's thread. Any thread.
  void Posta(std::function<void()> mensagem);
  // Posts to one loop from any thread for as long as that loop exists; once
  // the loop is destroyed, posting through it does nothing and gives false.
  class TPostador {
  public:
    bool Posta(std::function<void()> mensagem);

  private:
    friend class TLacoMensagens;
    std::mutex mutex_;
    TLacoMensagens* laco_ = nullptr;
  };
  // The loop's poster (the same one on every call). Any thread.
  std::shared_ptr<TPostador> FPostador();

  // Ends Executa after the message being handled. Any thread.
  void Termina();
  bool Terminado() const;

  // Runs messages and ticks, waiting for them, until Termina.
  void Executa();
  // Runs the queued messages and the due ticks without waiting; returns how
  // many handlers ran.
  int ProcessaPendentes();

  // Receives errors that escape a handler; the loop goes on with the next one.
  void SetTratadorErro(std::function<void(const std::exception&)> tratador);

  Instante Agora() const;

private:
  friend class TTemporizador;
  // The calling thread's loop slot.
  static TLacoMensagens*& FLacoDaThread();
  // Wakes the loop's thread to look again (called with mutex_ held).
  void PAcorda();
  // Detaches the timers that outlive the loop and gives the thread its
  // previous loop back (destruction).
  void PSoltaTemporizadores();
  void PRegistra(TTemporizador* t);
  void PRemove(TTemporizador* t);
  void PExecutaProtegido(const std::function<void()>& f);
  // Runs the queued messages and the due ticks without waiting; returns how
  // many ran.
  int FExecutaProntos();
  // Takes the next thing to run, if any is due; sets `espera` to the next due time.
  bool FProximo(std::unique_lock<std::mutex>& trava, std::function<void()>& tarefa, Instante& espera);

  Relogio relogio_;
  mutable std::mutex mutex_;
  std::condition_variable sinal_;
  std::deque<std::function<void()>> mensagens_;
  std::vector<TTemporizador*> temporizadores_;
  std::function<void(const std::exception&)> tratadorErro_;
  bool terminado_ = false;
  TLacoMensagens* anterior_;
  // The system's part of the loop, if any (Windows: the hidden window that
  // wakes the thread's message queue).
  void* sistema_ = nullptr;
  std::shared_ptr<TPostador> postador_;
};

class TTemporizador {
public:
  // Created disarmed, bound to the calling thread's loop (or to none, where
  // only the armed state is kept and handlers are driven by hand).
  TTemporizador(std::chrono::milliseconds intervalo, std::function<void()> evento);
  ~TTemporizador();
  TTemporizador(const TTemporizador&) = delete;
  TTemporizador& operator=(const TTemporizador&) = delete;

  void SetAtivo(bool ativo);
  bool Ativo() const;
  std::chrono::milliseconds Intervalo() const { return intervalo_; }
  // Runs the event as a tick would (tests).
  void Dispara() { evento_(); }

private:
  friend class TLacoMensagens;
  TLacoMensagens* laco_;
  std::chrono::milliseconds intervalo_;
  std::function<void()> evento_;
  bool ativo_ = false;
  TLacoMensagens::Instante proximo_{};
  bool executando_ = false;
};
