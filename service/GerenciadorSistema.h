// The restart scheduler: restarts the machine once a day at the time of day
// of [RESTART] TIME in Sentrova.ini, read once, at start. A missing or blank
// TIME schedules nothing and the timer is never armed.
//
// Once armed, the 30-second timer (ticking on the service thread) requests
// the restart at its first tick at or after the scheduled moment. The request
// moves the reference moment to that tick, so the next moment is the same
// time of day on a following day: a refused request is logged and not tried
// again the same day. The request runs on a thread of its own, so that a
// system that takes long to answer never holds up the service thread; its
// outcome comes back to the scheduler's thread, where a refusal is logged.
//
// Every log line names the scheduler as its sender.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/Objeto.h"
#include "platform/LacoMensagens.h"

class TIniMemoria;
class TTemporizador;

// A local wall-clock date and time, to the millisecond. The epoch value is
// "zero" (nothing computed). Adding std::chrono::days{1} gives the same clock
// time on the next calendar day.
using TDataHora = std::chrono::local_time<std::chrono::milliseconds>;
using TRelogioLocal = std::function<TDataHora()>;

// The local date and time now (the system's clock).
TDataHora FDataHoraAtual();
// dd/mm/yyyy hh:nn, hours 00 to 23.
std::string FFormataDataHora(TDataHora momento);
// The time of day of a text "h[:m[:s]]" on the 24-hour clock: one or two
// digits each, hours 0 to 23, minutes and seconds 0 to 59. Anything else
// raises EErroConversao quoting the text.
std::chrono::milliseconds FConverteHora(const std::string& texto);

class TDmGerenciadorSistema : public TObjeto {
public:
  // The restart flag of WindowsExit.
  static constexpr int EwxReboot = 2;

  // `diretorio`: where Sentrova.ini lies (the application directory when
  // empty). `relogio`: the local clock (the system's when empty). The timer
  // is created disarmed, bound to the calling thread's loop.
  explicit TDmGerenciadorSistema(std::string diretorio = std::string(),
                                 TRelogioLocal relogio = TRelogioLocal());
  ~TDmGerenciadorSistema() override;
  TDmGerenciadorSistema(const TDmGerenciadorSistema&) = delete;
  TDmGerenciadorSistema& operator=(const TDmGerenciadorSistema&) = delete;

  const char* ClassName() const override { return "TDmGerenciadorSistema"; }

  // Reads TIME and, when one is set, computes the first restart moment, logs
  // it and arms the timer. Called once. Raises EErroArquivo for an unreadable
  // configuration and EErroConversao for a TIME that is no time of day, both
  // before anything is armed.
  void PInicializa();
  // Reads the configuration: HoraReinicializacao, and MomentoReferencia = now.
  void PLeIni();
  // The next restart moment: the kept one while it lies after the reference
  // moment, else today's (or a later day's) TIME after it. Zero without TIME.
  TDataHora GetProximaInicializacao();
  // The timer's event; errors are logged at ERRO and the timer stays armed.
  void tmrReinicializacaoTimer();
  // Asks the system to restart when `flags` holds EwxReboot and waits for
  // the answer; true when the request was accepted. Other requests (log-off,
  // shut-down) are not offered and give false.
  bool WindowsExit(int flags);
  // Makes WindowsExit(EwxReboot) on a thread of its own and returns at once.
  // The outcome is posted back to the loop of the scheduler's thread (or
  // handled on that thread when there is none): a refusal is logged at
  // ALERTA, "Reinicialização falhou.".
  void PRequisitaReinicializacao();
  // Restart requests whose outcome has not been handled yet.
  int PedidosPendentes() const { return *Pendentes_; }
  // Releases the configuration; runs on destruction, before the timer goes.
  void DataModuleDestroy();

  TTemporizador& tmrReinicializacao() { return *tmrReinicializacao_; }
  const std::string& HoraReinicializacao() const { return HoraReinicializacao_; }
  TDataHora MomentoReferencia() const { return MomentoReferencia_; }
  TDataHora ProximaInicializacao() const { return ProximaInicializacao_; }

private:
  std::unique_ptr<TTemporizador> tmrReinicializacao_;
  std::string Diretorio_;
  TRelogioLocal Relogio_;
  std::unique_ptr<TIniMemoria> Configuracao_;
  std::string HoraReinicializacao_;
  TDataHora MomentoReferencia_{};
  TDataHora ProximaInicializacao_{};
  // The loop of the creating thread, where outcomes of requests come back.
  TEnderecoLaco Laco_;
  std::shared_ptr<std::atomic<int>> Pendentes_ = std::make_shared<std::atomic<int>>(0);
};
