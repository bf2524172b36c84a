// Reading a whole file into memory in one go, without keeping it open.
#pragma once

#include <string>

struct TLeituraArquivo {
  enum TEstado { leLido, leAusente, leErro };
  TEstado Estado = leErro;
  std::string Conteudo;  // the file's bytes when Lido
  std::string Erro;      // the system's message when Erro
};

// Reads every byte of the file. A path that names nothing (the file or one of
// its directories is missing) is Ausente; any other failure to open or read,
// a directory included, is Erro.
TLeituraArquivo FLeArquivoInteiro(const std::string& caminho);
