// What one reading of Sentrova.ini gives the supervisor: its settings and
// one record per instance section, every value checked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/ComandoAlerta.h"
#include "service/AcessoManutencao.h"
#include "service/InformacoesBanco.h"

struct TConfiguracaoSupervisor {
  bool AutoRecover = true;
  std::string PortaManutencao;
  std::string EnderecoManutencao;
  int MaxConexoes = 64;
  std::chrono::seconds LimiteParada{20};
  std::chrono::seconds PrazoSonda{3};
  std::chrono::seconds PermissaoInicio{30};
  // [ALERT]: the alert command and its limits.
  TConfiguracaoAlerta Alerta;
  // [CONFIG] MANTAINANCEUSER and MANTAINANCEPASSWORD, decoded: both or
  // neither (access control of the maintenance port off).
  TCredencialManutencao CredencialManutencao;
  // The most a start of an instance whose servers keep failing to answer is
  // held back (RESTARTDELAYMAX, 0 to 86400 s; 0: never held back).
  std::chrono::seconds RecuoMaximo{60};
  // One record per instance section ([FB_...], in file order), keyed by its ID.
  std::vector<std::pair<std::string, std::unique_ptr<TInformacoesBanco>>> Registros;

  // Reads the configuration file `arquivo`. A missing file reads as empty.
  // A file that exists but cannot be read raises EErroArquivo, and a value
  // that could reach the wrong server raises EErro naming the section and
  // quoting the value. Refused: a PORT that is not a whole number from 1 to
  // 65535, a URL that is empty or holds blanks or quotes, a PATH with a
  // double quote; a [CONFIG] MAXCONNECTIONS, PROBETIMEOUT, STARTTIMEOUT or
  // STOPTIMEOUT that is not a positive whole number, a RESTARTDELAYMAX that
  // is not a whole number of seconds from 0 to 86400; an [ALERT] COMMAND
  // that names no program, a TIMEOUT that is not a positive whole number of
  // seconds or a COOLDOWN that is not a whole number; a MANTAINANCEUSER
  // without MANTAINANCEPASSWORD or the other way round, or one with a ':'
  // (Basic authentication cannot carry it); a user name or password
  // that the Services Manager client can never send; two instance sections
  // whose names differ only in case, or that have one PATH or one server
  // (address and port, the address resolved: see FChavesInstancia), naming
  // both. Each name in the file that Sentrova does not read (see
  // DiagnosticoConfiguracao.h) is given to `aoNomeDesconhecido` as its
  // message as soon as the file is loaded, also when a value is refused then.
  static TConfiguracaoSupervisor FLe(const std::string& arquivo,
                                     const std::function<void(const std::string&)>& aoNomeDesconhecido = {});
};

// What names an instance's installation and its server whatever way they
// are written: the real path of its PATH, and its URL's resolved address
// (FChaveEndereco) with the port as a number ("127.0.0.1/3050"). Two
// instances of one configuration never share either; the one-copy locks of
// the instances are named by them.
struct TChavesInstancia {
  std::string Caminho;
  std::string Servidor;
};
TChavesInstancia FChavesInstancia(const TInformacoesBanco& registro);

// The text in ASCII lower case.
std::string FMinusculas(std::string texto);
