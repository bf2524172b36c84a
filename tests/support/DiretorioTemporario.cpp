#include "tests/support/DiretorioTemporario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TDiretorioTemporario::TDiretorioTemporario() {
  std::string modelo = (std::filesystem::temp_directory_path() / "sentrova-XXXXXX").string();
  if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  caminho_ = modelo + "/";
}

TDiretorioTemporario::~TDiretorioTemporario() {
  std::error_code ec;
  std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(caminho_, ec);
}

void TDiretorioTemporario::Escreve(const std::string& nome, const std::string& conteudo) const {
  PEscreveArquivo(caminho_ + nome, conteudo);
}

void PEscreveArquivo(const std::string& caminho, const std::string& conteudo) {
  std::ofstream arquivo(caminho, std::ios::binary | std::ios::trunc);
  arquivo << conteudo;
  if (!arquivo) throw std::runtime_error("cannot write " + caminho);
}

std::string TDiretorioTemporario::Le(const std::string& nome) const { return FLeArquivo(caminho_ + nome); }

bool TDiretorioTemporario::Existe(const std::string& nome) const {
  return std::filesystem::exists(caminho_ + nome);
}

std::string FLeArquivo(const std::string& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  std::ostringstream conteudo;
  conteudo << arquivo.rdbuf();
  return conteudo.str();
}
