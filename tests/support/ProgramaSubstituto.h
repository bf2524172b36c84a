// A recording stand-in for a helper program that the system finds through
// PATH (systemctl, xdg-open). For the object's life PATH holds only the
// stand-in's directory, so nothing else of that name can be reached; the
// previous PATH comes back on destruction.
//
// Each run appends one line to the record: its arguments separated by single
// blanks. It exits with the code last set.
#pragma once

#include <string>
#include <vector>

#include "tests/support/DiretorioTemporario.h"

class TProgramaSubstituto {
public:
  // Raises std::runtime_error when a PATH look-up of `nome` does not find
  // the stand-in.
  TProgramaSubstituto(const std::string& nome, int codigoSaida);
  ~TProgramaSubstituto();
  TProgramaSubstituto(const TProgramaSubstituto&) = delete;
  TProgramaSubstituto& operator=(const TProgramaSubstituto&) = delete;

  void SetCodigoSaida(int codigo);
  // One entry per run, in order.
  std::vector<std::string> Chamadas() const;
  // The directory that PATH now holds, with a trailing '/'.
  const std::string& Diretorio() const { return diretorio_.Caminho(); }
  std::string Caminho() const { return diretorio_ / nome_; }

private:
  void PRestauraPath();

  TDiretorioTemporario diretorio_;
  std::string nome_;
  bool tinhaPath_ = false;
  std::string pathAnterior_;
};
