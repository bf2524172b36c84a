// The Sentrova service object: creates, starts and tears down the four
// manager modules, and carries the run loop of the service thread.
//
// Creation order: supervisor, tray interface, status page, restart scheduler.
// Start order: supervisor, restart scheduler, tray interface, status page.
// Teardown (reverse creation): scheduler, status page, tray, supervisor last,
// whose teardown stops every instance.
//
// A stop request cuts short a disable under way (the supervisor's
// PInterrompeParadas); the teardown's own stop then runs whole. While the
// log could not be created, the service tries again every second on its
// loop until it is.
//
// The system's service manager hears that the service is ready once every
// module started (the instances' servers started, the status page
// listening), a sign of life with the instances' status line from a timer
// of the service thread's loop (so that a service thread that hangs stops
// them, and the manager's watchdog restarts the service), and that it is
// stopping as soon as a stop is requested.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/Objeto.h"
#include "platform/AvisoGerenciador.h"
#include "platform/Servico.h"

class TDmGerenciadorFireBird;
class TDmGerenciadorInterface;
class TDmGerenciadorSistema;
class TDmGerenciadorWeb;
class TTemporizador;

inline constexpr const char* NomeServico = "SvVardonService";
inline constexpr const char* NomeExibicaoServico = "FireBird Sentrova";

class TSvVardonService : public TObjeto, public IServico {
public:
  // `diretorio` is where Sentrova.ini and Parvex lie (the application
  // directory unless given).
  explicit TSvVardonService(std::string diretorio = std::string());
  ~TSvVardonService() override;

  const char* ClassName() const override { return "TSvVardonService"; }

  void ServiceStart(bool& Started) override;
  void ServiceExecute(TLacoMensagens& Laco) override;
  void ServiceAfterInstall() override;
  void PAvisaParada() override;

  TDmGerenciadorFireBird* DmGerenciadorFireBird() const { return DmGerenciadorFireBird_.get(); }

private:
  void PIniciaModulos();
  // The log's creation, tried again while it has not been made.
  void tmrLogTimer();
  // The sign of life for the service manager, on the service thread.
  void tmrVidaTimer();

  std::string Diretorio_;
  // Loads the stack descriptions' debug information while the service
  // starts, so that the first error logged with a stack (a failed probe)
  // does not pay for it. Joined last, at destruction.
  std::thread PreparoPilha_;
  std::unique_ptr<TDmGerenciadorFireBird> DmGerenciadorFireBird_;
  std::unique_ptr<TDmGerenciadorInterface> DmGerenciadorInterface_;
  std::unique_ptr<TDmGerenciadorWeb> DmGerenciadorWeb_;
  std::unique_ptr<TDmGerenciadorSistema> DmGerenciadorSistema_;
  std::unique_ptr<TTemporizador> tmrLog_;
  TAvisoGerenciador AvisoGerenciador_;
  std::unique_ptr<TTemporizador> tmrVida_;
  // What a stop request reaches from another thread: whether one came, and
  // the supervisor while it exists.
  std::mutex TravaParada_;
  bool ParadaAvisada_ = false;
  TDmGerenciadorFireBird* GerenciadorParada_ = nullptr;
};
