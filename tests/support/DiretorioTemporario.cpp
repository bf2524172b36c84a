/*
 * Creates a directory with a random name, gives files in it to a test, and removes the whole tree
 * in the destructor. The member functions put the directory in front of the name and leave the
 * work to the free functions, which take full paths. Creating and writing throw std::runtime_error
 * on failure, while the destructor swallows its errors.
 */
#include "tests/support/DiretorioTemporario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// A new directory with a random name: create_directory fails on a name that
// exists, so two tests never get the same one (as mkdtemp, which Windows lacks).
TDiretorioTemporario::TDiretorioTemporario() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device aleatorio;
  const char* letras = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    std::string nome = "sentrova-";
    // 36 is the number of characters in letras, 26 letters and 10 digits; both must change
    // together.
    for (int i = 0; i < 10; ++i) nome += letras[aleatorio() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(base / nome, ec)) {
      std::filesystem::permissions(base / nome, std::filesystem::perms::owner_all, ec);
      caminho_ = (base / nome).generic_string() + "/";
      return;
    }
    // No error here means that the directory already exists, so another name is tried; a real
    // error would only repeat.
    if (ec) throw std::runtime_error("cannot create a directory in " + base.string() + ": " + ec.message());
  }
  throw std::runtime_error("no free directory name in " + base.string());
}

TDiretorioTemporario::~TDiretorioTemporario() {
  std::error_code ec;
  // Gives the owner back the rights a test may have taken from the directory, without which its
  // entries could not be removed.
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
  // An empty file and an unreadable one both give "".
  conteudo << arquivo.rdbuf();
  return conteudo.str();
}
