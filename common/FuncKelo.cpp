#include "common/FuncKelo.h"

#include "platform/Aplicacao.h"

namespace {
size_t FInicioNome(const std::string& caminho) {
  // Both separators end a directory name on Windows; on POSIX only '/'.
  const char* separadores = FSeparadorDiretorio() == '\\' ? "\\/:" : "/";
  size_t pos = caminho.find_last_of(separadores);
  return pos == std::string::npos ? 0 : pos + 1;
}
}  // namespace

std::string FDiretorioDoCaminho(const std::string& caminho) {
  return caminho.substr(0, FInicioNome(caminho));
}

std::string FNomeSemExtensao(const std::string& caminho) {
  std::string nome = caminho.substr(FInicioNome(caminho));
  size_t ponto = nome.rfind('.');
  return ponto == std::string::npos ? nome : nome.substr(0, ponto);
}

std::string FCaminhoAplicacao() { return FDiretorioDoCaminho(FCaminhoExecutavel()); }

std::string FNomeAplicacao() { return FNomeSemExtensao(FCaminhoExecutavel()); }
