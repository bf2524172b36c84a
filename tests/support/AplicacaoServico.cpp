/*
 * Prepares the directory in which the real service runs and reads back what it logged;
 * Ocorrencias() works on Log(), so each call sees the file as it stands then.
 */
#include "tests/support/AplicacaoServico.h"

#include <filesystem>

#include "tests/support/LeituraLog.h"
#include "tests/support/ProcessoFilho.h"

AplicacaoServico::AplicacaoServico(const std::string& secoes) {
  programa_ = FCopiaPrograma("Sentrova", dir_.Caminho());
  FCopiaPrograma("Parvex", dir_.Caminho());
  dir_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + porta_.Texto() + "\r\n" + secoes);
}

std::string AplicacaoServico::Log() const {
  std::string arquivo = FArquivoLogDeHoje(dir_.Caminho(), "Sentrova");
  return std::filesystem::exists(arquivo) ? FLeArquivo(arquivo) : std::string();
}

size_t AplicacaoServico::Ocorrencias(const std::string& texto) const {
  std::string log = Log();
  size_t n = 0;
  // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
  for (size_t i = log.find(texto); i != std::string::npos; i = log.find(texto, i + 1)) ++n;
  return n;
}
