/*
 * Gives tests the texts they check: the README, the fenced blocks between its markers, and the
 * service unit with two of its lines swapped. FBlocosReadme works on the text it is handed, so a
 * test can pass in FLeReadme's result or a string of its own. A program lookup through PATH stands
 * apart from these.
 */
#include "tests/support/BlocosReadme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "tests/support/DiretorioTemporario.h"

std::string FLeReadme() { return FLeArquivo(std::string(SENTROVA_SOURCE_DIR) + "/README.md"); }

std::map<std::string, std::string> FBlocosReadme(const std::string& readme, const std::string& tipo) {
  std::map<std::string, std::string> blocos;
  const std::string abre = "<!-- " + tipo + ": ";
  const std::string fecha = "<!-- /" + tipo + " -->";
  for (size_t inicio = readme.find(abre); inicio != std::string::npos; inicio = readme.find(abre, inicio + 1)) {
    const size_t fimMarca = readme.find(" -->", inicio);
    const size_t fim = readme.find(fecha, inicio);
    if (fimMarca == std::string::npos || fim == std::string::npos) {
      ADD_FAILURE() << "marker not closed at " << inicio;
      return blocos;
    }
    const std::string nome = readme.substr(inicio + abre.size(), fimMarca - inicio - abre.size());
    // The 4 is the length of " -->": the text starts right behind the opening marker and ends
    // before the closing one.
    std::istringstream linhas(readme.substr(fimMarca + 4, fim - fimMarca - 4));
    std::string linha, texto;
    int cercas = 0;
    while (std::getline(linhas, linha)) {
      if (linha.rfind("```", 0) == 0) {
        ++cercas;
        continue;
      }
      // Only lines between the first and the second fence count; text around the fences is
      // dropped.
      if (cercas == 1) texto += linha + "\n";
    }
    if (cercas != 2) ADD_FAILURE() << "no fenced block for " << nome;
    // A block with a wrong number of fences is still stored, and a repeated name keeps the last
    // block.
    blocos[nome] = texto;
  }
  return blocos;
}

std::string FUnidadeSystemd(const std::string& execStart, const std::string& descricao) {
  std::istringstream linhas(FLeArquivo(std::string(SENTROVA_SOURCE_DIR) + "/scripts/sentrova.service"));
  std::string texto;
  for (std::string linha; std::getline(linhas, linha);) {
    if (linha.rfind("#", 0) == 0 || (texto.empty() && linha.empty())) continue;
    if (!execStart.empty() && linha.rfind("ExecStart=", 0) == 0) linha = "ExecStart=" + execStart;
    if (!descricao.empty() && linha.rfind("Description=", 0) == 0) linha = "Description=" + descricao;
    texto += linha + "\n";
  }
  return texto;
}

std::string FProgramaNoPath(const std::string& nome) {
  const char* path = std::getenv("PATH");
  std::istringstream diretorios(path ? path : "");
  for (std::string d; std::getline(diretorios, d, ':');) {
    // An empty entry in PATH stands for the current directory.
    const std::string caminho = (d.empty() ? "." : d) + "/" + nome;
    if (access(caminho.c_str(), X_OK) == 0) return caminho;
  }
  return std::string();
}
