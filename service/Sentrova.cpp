// Entry of the Sentrova service program.
#include <exception>
#include <memory>
#include <string>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/Console.h"
#include "platform/Servico.h"
#include "platform/Sistema.h"
#include "service/ConsultaStatus.h"
#include "service/LinhaComandoSentrova.h"
#include "service/ServicoNoTerminal.h"
#include "service/VardonService.h"
#include "service/VerificacaoConfiguracao.h"

namespace {
// The runs that start nothing: the usage, the check of Sentrova.ini and the
// question to the running service.
// Returns the exit status, or -1 for a run of the service.
int FExecutaSemServico(int argc, char** argv) {
  const TLinhaComandoSentrova linha = TLinhaComandoSentrova::FInterpreta(argc, argv);
  auto fUso = [](bool erro) {
    for (const std::string& l : FLinhasUsoSentrova(FNomeAplicacao())) PEscreveTextoConsole(l, erro);
  };
  switch (linha.Acao) {
    case TLinhaComandoSentrova::lcServico:
      return -1;
    case TLinhaComandoSentrova::lcUso:
      fUso(false);
      return 0;
    case TLinhaComandoSentrova::lcInvalida:
      PEscreveTextoConsole(FNomeAplicacao() + ": " + linha.Erro, true);
      fUso(true);
      return 2;
    case TLinhaComandoSentrova::lcStatus: {
      const TResultadoStatus status = FConsultaStatus(FCaminhoAplicacao() + "Sentrova.ini");
      for (const std::string& l : status.Linhas) PEscreveTextoConsole(l, status.Codigo == StatusServicoNaoResponde);
      return status.Codigo;
    }
    case TLinhaComandoSentrova::lcVerifica:
      break;
  }
  const TVerificacaoConfiguracao verificacao = FVerificaConfiguracao(FCaminhoAplicacao() + "Sentrova.ini");
  for (const std::string& l : verificacao.Linhas) PEscreveTextoConsole(l, false);
  return verificacao.Erro ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (int status = FExecutaSemServico(argc, argv); status >= 0) return status;
  // The log exists before any other step of every run of the service
  // framework. Only a switch file that cannot be read fails here: a log file
  // that cannot be made yet (a full disk) is made later, and the instances
  // start meanwhile.
  try {
    PConfiguraLog(std::string());
  } catch (const std::exception& e) {
    PRegistraErroSistema(FNomeAplicacao(), std::string("Não foi possível criar o log: ") + e.what());
    return 2;
  }
  int status;
  {
    TAplicacaoServico aplicacao({NomeServico, NomeExibicaoServico});
    aplicacao.SetTitulo(NomeExibicaoServico);
    TServicoNoTerminal servico(std::make_unique<TSvVardonService>(), FErroEhTerminal());
    status = aplicacao.Run(argc, argv, servico);
    servico.PEncerra();
  }
  PDestroiLog();
  return status;
}
