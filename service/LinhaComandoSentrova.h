// The switches of the Sentrova program and its usage text.
//
// A switch is '/' or '-' followed by its name in any case (--help also):
// INSTALL, UNINSTALL and SILENT go to the service framework; CHECK checks
// Sentrova.ini; STATUS asks the running service how its instances are; ?, H
// and HELP ask for the usage. No switch runs the service,
// as the service manager starts it. Anything else is refused with the usage,
// so that a mistyped switch never starts the service.
#pragma once

#include <string>
#include <vector>

struct TLinhaComandoSentrova {
  enum TAcao {
    lcServico,   // run, install or uninstall the service (the framework reads the switches)
    lcVerifica,  // /CHECK
    lcStatus,    // /STATUS
    lcUso,       // the usage was asked for
    lcInvalida,  // a switch not understood, named in Erro
  };
  TAcao Acao = lcServico;
  std::string Erro;

  static TLinhaComandoSentrova FInterpreta(int argc, char** argv);
};

// The usage text, a line each, naming the program `programa`.
std::vector<std::string> FLinhasUsoSentrova(const std::string& programa);
