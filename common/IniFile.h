// In-memory INI reader with the system's reading rules:
//  - the whole file is loaded; a missing file reads as one without sections;
//  - a UTF-8 byte-order mark at its start is skipped;
//  - lines are stripped of blanks and control characters; empty lines and
//    lines starting with ';' are ignored;
//  - "[name]" opens a section (name stripped of blanks); inside a section a
//    line with '=' is an entry, key and value stripped of blanks; quotes are
//    ordinary characters; lines before the first section are ignored;
//  - section and key names compare without regard to case;
//  - a section name occurring more than once is listed once per occurrence,
//    but lookups read its last occurrence; a repeated key gives its last value;
//  - a missing key gives the default; a present, empty key gives "".
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIniMemoria {
public:
  TIniMemoria() = default;
  explicit TIniMemoria(std::string_view texto);

  // Loads a file. A missing file gives an empty reader; a file that exists
  // but cannot be read raises EErroArquivo with the system's message.
  static TIniMemoria FCarrega(const std::string& caminho);

  std::string LeString(std::string_view secao, std::string_view chave,
                       std::string_view padrao) const;
  // Section names in file order, one per occurrence.
  const std::vector<std::string>& Secoes() const { return nomesSecoes_; }
  // The keys of the occurrence `indice` of Secoes(), in file order, as
  // written (a repeated key once per line).
  std::vector<std::string> Chaves(size_t indice) const;

private:
  struct Secao {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> entradas;
  };
  const Secao* FUltimaSecao(std::string_view nome) const;

  std::vector<Secao> secoes_;
  std::vector<std::string> nomesSecoes_;
};

// Case-insensitive comparison of ASCII names, as the INI rules use it.
bool FIgualSemCaixa(std::string_view a, std::string_view b);
