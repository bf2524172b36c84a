// Entry of the Sentrova service program.
#include <exception>
#include <string>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/Servico.h"
#include "platform/Sistema.h"
#include "service/VardonService.h"

int main(int argc, char** argv) {
  // The log exists before any other step of every kind of run. Only a
  // switch file that cannot be read fails here: a log file that cannot be
  // made yet (a full disk) is made later, and the instances start meanwhile.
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
    TSvVardonService servico;
    status = aplicacao.Run(argc, argv, servico);
  }
  PDestroiLog();
  return status;
}
