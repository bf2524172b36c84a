// A fresh directory under /tmp for one test, removed with everything in it.
#pragma once

#include <string>

class TDiretorioTemporario {
public:
  TDiretorioTemporario();
  ~TDiretorioTemporario();
  TDiretorioTemporario(const TDiretorioTemporario&) = delete;
  TDiretorioTemporario& operator=(const TDiretorioTemporario&) = delete;

  // The directory with a trailing '/'.
  const std::string& Caminho() const { return caminho_; }
  std::string operator/(const std::string& nome) const { return caminho_ + nome; }

  void Escreve(const std::string& nome, const std::string& conteudo) const;
  std::string Le(const std::string& nome) const;
  bool Existe(const std::string& nome) const;

private:
  std::string caminho_;
};

// Writes a whole file (replacing it).
void PEscreveArquivo(const std::string& caminho, const std::string& conteudo);

// Reads a whole file; empty when it cannot be read.
std::string FLeArquivo(const std::string& caminho);
