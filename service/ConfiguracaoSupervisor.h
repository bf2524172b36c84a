// What one reading of Sentrova.ini gives the supervisor: its settings and
// one record per instance section, every value checked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/InformacoesBanco.h"

struct TConfiguracaoSupervisor {
  bool AutoRecover = true;
  std::string PortaManutencao;
  std::string EnderecoManutencao;
  int MaxConexoes = 64;
  std::chrono::seconds LimiteParada{20};
  std::chrono::seconds PrazoSonda{3};
  // One record per instance section ([FB_...], in file order), keyed by its ID.
  std::vector<std::pair<std::string, std::unique_ptr<TInformacoesBanco>>> Registros;

  // Reads the configuration file `arquivo`. A missing file reads as empty.
  // A file that exists but cannot be read raises EErroArquivo, and a value
  // that could reach the wrong server raises EErro naming the section and
  // quoting the value. Refused: a PORT that is not a whole number from 1 to
  // 65535, a URL that is empty or holds blanks or quotes, a PATH with a
  // double quote; and a [CONFIG] MAXCONNECTIONS, PROBETIMEOUT or STOPTIMEOUT
  // that is not a positive whole number.
  // Each name in the file that Sentrova does not read (see
  // DiagnosticoConfiguracao.h) is given to `aoNomeDesconhecido` as its
  // message as soon as the file is loaded, also when a value is refused then.
  static TConfiguracaoSupervisor FLe(const std::string& arquivo,
                                     const std::function<void(const std::string&)>& aoNomeDesconhecido = {});
};

// The text in ASCII lower case.
std::string FMinusculas(std::string texto);
