/*
 * Forwards each service call to the wrapped object and adds console messages around start, stop
 * and destruction, with one flag tying the later messages to the first.
 */
#include "service/ServicoNoTerminal.h"

#include "common/Log.h"
#include "platform/Console.h"
#include "service/GerenciadorFireBird.h"
#include "service/VardonService.h"

namespace {
void PAvisa(const std::string& texto) { PEscreveTextoConsole("Sentrova: " + texto, true); }
}  // namespace

TServicoNoTerminal::TServicoNoTerminal(std::unique_ptr<TSvVardonService> servico, bool terminal)
    : Servico_(std::move(servico)), Terminal_(terminal) {}

// Defined here because deleting through the unique_ptr needs the complete TSvVardonService, which
// the header only declares.
TServicoNoTerminal::~TServicoNoTerminal() = default;

void TServicoNoTerminal::ServiceStart(bool& Started) {
  Servico_->ServiceStart(Started);
  // Leaving here keeps Avisou_ false, which silences the stopping and stopped messages too.
  if (!Started || !Terminal_) return;
  const TDmGerenciadorFireBird& supervisor = *Servico_->DmGerenciadorFireBird();
  // A page on every address is reached on this machine through loopback.
  const std::string endereco = supervisor.EnderecoManutencao();
  const std::string pagina = "http://" + (endereco == "0.0.0.0" ? "127.0.0.1" : endereco) + ":" +
                             supervisor.PortaManutencao() + "/" +
                             (endereco == "0.0.0.0" ? " (em todos os endereços)" : "");
  const std::string log = FLog().LogAtivo() ? "log em " + FLog().NomeArquivo()
                                            : "log desligado (Log.ini ou Caixora.ini)";
  PAvisa("iniciado, supervisionando " + std::to_string(supervisor.Informacoes().Count()) +
         " instância(s). Página de status: " + pagina + "; " + log + ". Ctrl-C para parar.");
  Avisou_ = true;
}

void TServicoNoTerminal::ServiceExecute(TLacoMensagens& Laco) {
  Servico_->ServiceExecute(Laco);
  if (Avisou_) PAvisa("parando, com os servidores que iniciou...");
}

void TServicoNoTerminal::ServiceAfterInstall() { Servico_->ServiceAfterInstall(); }

void TServicoNoTerminal::PAvisaParada() { Servico_->PAvisaParada(); }

void TServicoNoTerminal::PEncerra() {
  // Destruction comes first so that "parado." is told after it ends. Servico_ is null from here
  // on, so no forwarding call may follow; a second PEncerra does nothing.
  Servico_.reset();
  if (Avisou_) PAvisa("parado.");
  Avisou_ = false;
}
