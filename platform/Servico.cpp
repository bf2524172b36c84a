// What the service framework does alike on every platform: reading its
// switches from the command line and choosing install, uninstall or run.
#include "platform/Servico.h"

namespace {
std::string FMinusculas(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Whether the command line holds the switch `chave` (given in lower case),
// written with a leading '/' or '-' in any case.
bool FTemChave(int argc, char** argv, const char* chave) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && FMinusculas(arg.substr(1)) == chave)
      return true;
  }
  return false;
}
}  // namespace

TAplicacaoServico::TAplicacaoServico(TDefinicaoServico definicao) : definicao_(std::move(definicao)) {}

int TAplicacaoServico::Run(int argc, char** argv, IServico& servico) {
  bool silencioso = FTemChave(argc, argv, "silent");
  if (FTemChave(argc, argv, "install")) return PInstala(servico, silencioso);
  if (FTemChave(argc, argv, "uninstall")) return PDesinstala(silencioso);
  return PExecutaServico(servico);
}
