/*
 * Carries the supervisor, tray, status page and scheduler through one service run, from start
 * through the message loop to teardown. A start builds and initialises the modules, and the loop
 * then drives the timers that retry the log and send the status line. A stop request may come on
 * another thread at any moment, so it touches the supervisor only through a pointer guarded by
 * TravaParada_.
 */
#include "service/VardonService.h"

#include <algorithm>
#include <chrono>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "platform/Pilha.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorInterface.h"
#include "service/GerenciadorSistema.h"
#include "service/GerenciadorWeb.h"
#include "service/ResumoInstancias.h"

namespace {
// How often the status line is sent when the manager keeps no watchdog, and
// the longest time between two signs of life when it keeps one.
constexpr std::chrono::milliseconds kIntervaloEstado{5000};
}  // namespace

TSvVardonService::TSvVardonService(std::string diretorio)
    : Diretorio_(diretorio.empty() ? FCaminhoAplicacao() : std::move(diretorio)) {}

TSvVardonService::~TSvVardonService() {
  // The timer's callback dereferences the supervisor, so it must be gone before the modules are.
  tmrVida_.reset();
  tmrLog_.reset();
  // A late stop request no longer reaches the supervisor: its teardown
  // waits whole.
  {
    // Taking the lock also waits for a PAvisaParada that is still using the pointer, so the
    // supervisor is not destroyed under it.
    std::lock_guard<std::mutex> trava(TravaParada_);
    GerenciadorParada_ = nullptr;
  }
  // Reverse order of creation; the supervisor goes last and stops every
  // instance on its way out.
  DmGerenciadorSistema_.reset();
  // The status page and the tray were handed a reference to the supervisor, so both must go before
  // it.
  DmGerenciadorWeb_.reset();
  DmGerenciadorInterface_.reset();
  DmGerenciadorFireBird_.reset();
  // Destroying a std::thread that is still joinable would terminate the process.
  if (PreparoPilha_.joinable()) PreparoPilha_.join();
}

void TSvVardonService::ServiceStart(bool& Started) {
  // Assigning over a joinable std::thread terminates the process, hence the test.
  if (!PreparoPilha_.joinable()) PreparoPilha_ = std::thread(PPreparaDescricaoPilha);
  if (!FLog().Criado() && !tmrLog_) {
    tmrLog_ = std::make_unique<TTemporizador>(std::chrono::milliseconds(1000), [this] { tmrLogTimer(); });
    tmrLog_->SetAtivo(true);
  }
  try {
    FLog().PInfo(this, "Inicializando serviço.");
    PIniciaModulos();
    FLog().PInfo(this, "Serviço inicializado.");
    if (AvisoGerenciador_.Ativo()) {
      AvisoGerenciador_.PPronto(FTextoResumo(FResumoInstancias(*DmGerenciadorFireBird_)));
      // The shorter interval wins: 2 s gives a line every 2 s, 20 s gives one every 5 s, and zero
      // falls back to 5 s.
      const auto vida = AvisoGerenciador_.IntervaloVida();
      tmrVida_ = std::make_unique<TTemporizador>(
          vida.count() > 0 ? std::min(vida, kIntervaloEstado) : kIntervaloEstado, [this] { tmrVidaTimer(); });
      tmrVida_->SetAtivo(true);
    }
  } catch (const std::exception& e) {
    FLog().PErroExcecao(this, e);
    // Modules already created stay in place here and are taken down by the destructor; Started
    // keeps the caller's value.
    throw EErro(std::string("Erro ao inicializar o serviço:\r\n") + e.what());
  }
  Started = true;
}

void TSvVardonService::PIniciaModulos() {
  DmGerenciadorFireBird_ = std::make_unique<TDmGerenciadorFireBird>(Diretorio_);
  {
    // A stop that came before this point found no supervisor and left only ParadaAvisada_, so it
    // is passed on here; a later one finds the pointer. The shared lock leaves no gap between the
    // two.
    std::lock_guard<std::mutex> trava(TravaParada_);
    GerenciadorParada_ = DmGerenciadorFireBird_.get();
    if (ParadaAvisada_) GerenciadorParada_->PInterrompeParadas();
  }
  DmGerenciadorInterface_ = std::make_unique<TDmGerenciadorInterface>();
  DmGerenciadorWeb_ = std::make_unique<TDmGerenciadorWeb>();
  DmGerenciadorSistema_ = std::make_unique<TDmGerenciadorSistema>(Diretorio_);

  DmGerenciadorFireBird_->PInicializa();
  DmGerenciadorSistema_->PInicializa();
  // The next daily restart, for the status answers, on the system's clock.
  if (const TDataHora proxima = DmGerenciadorSistema_->ProximaInicializacao(); proxima != TDataHora{})
    DmGerenciadorFireBird_->Quadro().PDefineProximoReinicio(std::chrono::system_clock::now() +
                                                            (proxima - FDataHoraAtual()));
  DmGerenciadorInterface_->PInicializa(*DmGerenciadorFireBird_);
  DmGerenciadorWeb_->PInicializa(*DmGerenciadorFireBird_);
}

void TSvVardonService::ServiceExecute(TLacoMensagens& Laco) { Laco.Executa(); }

void TSvVardonService::PAvisaParada() {
  AvisoGerenciador_.PParando("Parando: encerrando as instâncias");
  std::lock_guard<std::mutex> trava(TravaParada_);
  ParadaAvisada_ = true;
  // Called with the lock held, so that the destructor cannot clear the pointer and free the
  // supervisor halfway through.
  if (GerenciadorParada_) GerenciadorParada_->PInterrompeParadas();
}

void TSvVardonService::tmrVidaTimer() {
  AvisoGerenciador_.PVivo(FTextoResumo(FResumoInstancias(*DmGerenciadorFireBird_)));
}

void TSvVardonService::tmrLogTimer() {
  // Switched off rather than destroyed, since this runs inside the timer's own callback.
  if (FLog().FTentaCriar() == 0) tmrLog_->SetAtivo(false);
}

void TSvVardonService::ServiceAfterInstall() {
  FGravaDescricaoServico(NomeServico, std::string(NomeExibicaoServico) +
                                          " - supervisor de servidores FireBird. "
                                          "Copyright (c) 2026 equipe Sentrova.");
}
