/*
 * Puts a shell script under the given name in a temporary directory and makes that directory the
 * whole of PATH. The script and the object talk through two files there: the script reads its exit
 * code from "codigo" at each run and appends its arguments to "chamadas", which Chamadas reads
 * back.
 */
#include "tests/support/ProgramaSubstituto.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/Processo.h"

TProgramaSubstituto::TProgramaSubstituto(const std::string& nome, int codigoSaida) : nome_(nome) {
  // Only shell built-ins: PATH holds nothing else while the stand-in is in place.
  diretorio_.Escreve(nome_, "#!/bin/sh\n"
                            "printf '%s\\n' \"$*\" >> '" + diretorio_ / "chamadas" + "'\n"
                            "read codigo < '" + diretorio_ / "codigo" + "'\n"
                            "exit $codigo\n");
  std::filesystem::permissions(Caminho(), std::filesystem::perms::owner_all);
  SetCodigoSaida(codigoSaida);

  const char* anterior = std::getenv("PATH");
  tinhaPath_ = anterior != nullptr;
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  if (tinhaPath_) pathAnterior_ = anterior;
  setenv("PATH", diretorio_.Caminho().c_str(), 1);
  if (FLocalizaNoPath(nome_) != Caminho()) {
    // The destructor does not run when the constructor throws, so PATH has to be put back here.
    PRestauraPath();
    throw std::runtime_error("the stand-in " + nome_ + " is not what PATH finds");
  }
}

TProgramaSubstituto::~TProgramaSubstituto() { PRestauraPath(); }

void TProgramaSubstituto::PRestauraPath() {
  if (tinhaPath_) setenv("PATH", pathAnterior_.c_str(), 1);
  else unsetenv("PATH");
}

void TProgramaSubstituto::SetCodigoSaida(int codigo) {
  diretorio_.Escreve("codigo", std::to_string(codigo) + "\n");
}

std::vector<std::string> TProgramaSubstituto::Chamadas() const {
  std::vector<std::string> chamadas;
  std::istringstream texto(diretorio_.Le("chamadas"));
  // An argument that holds a line break would show up as more than one entry.
  for (std::string linha; std::getline(texto, linha);) chamadas.push_back(linha);
  return chamadas;
}
