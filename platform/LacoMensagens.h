// The message loop of one thread and the timers bound to it.
//
// Every timer tick and every posted message runs on the loop's thread, one at
// a time. A timer belongs to the loop of the thread that created it; arming
// starts a fresh phase, disarming stops it, and ticks never pile up while a
// handler runs (a late tick is coalesced into the next phase boundary).
//
// On Windows the loop is the thread's message queue: Executa also dispatches
// the messages of the thread's windows (the tray icon and its menu). While a
// handler shows a modal part of the system on the loop's thread (a message
// box, a popup menu), the loop goes on turning inside that part's own modal
// loop, and Termina closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TLacoMensagens;
class TTemporizador;

// Where to post work for a loop from a thread that may outlive it (a helper
// thread waiting on another program): once the loop is destroyed, posting
// does nothing. Copyable; any thread.
class TEnderecoLaco {
public:
  TEnderecoLaco() = default;
  // Queues `mensagem` for the loop's thread; false when there is no loop
  // (any more), and the message is then dropped.
  bool Posta(std::function<void()> mensagem) const;
  // Whether this is some loop's address (the loop may be gone since).
  bool Definido() const { return alvo_ != nullptr; }

private:
  friend class TLacoMensagens;
  struct TAlvo {
    std::mutex mutex;
    TLacoMensagens* laco = nullptr;
  };
  std::shared_ptr<TAlvo> alvo_;
};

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
  // This loop's address, valid for posting until the loop is destroyed.
  TEnderecoLaco Endereco();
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
  // The system's part of the loop (Windows: it keeps the loop turning inside
  // the system's own modal loops on this thread, a message box or a popup
  // menu, and ends those once Termina was called).
  friend class TLacoSistema;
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
  std::shared_ptr<TEnderecoLaco::TAlvo> endereco_;
  TLacoMensagens* anterior_;
  // The system's part of the loop, if any (Windows: the hidden window that
  // wakes the thread's message queue).
  void* sistema_ = nullptr;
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
