// Encripta: prints the encoded form of a user name or password for the
// USER_NAME and PASSWORD keys of Sentrova.ini.
//
//   Encripta TEXTO   prints the encoding of TEXTO and a line break;
//   Encripta         encodes each line of standard input (a trailing CR is
//                    dropped), one output line per input line.
//
// The key text is Sentrova.ini's [CONFIG] CREDENTIALKEY when a Sentrova.ini
// lies beside Encripta, and the default otherwise.
//
// Exit status: 0 when everything was encoded and written; 1 when a line held
// a zero byte (the decoded text would end there) or writing failed; 2 for a
// wrong command line or an unusable configuration.
#include <iostream>
#include <string>

#include "common/FuncKelo.h"
#include "common/IniFile.h"

namespace {
int PCodificaLinha(std::string linha, long numero, const std::string& chave) {
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  std::cout << FEncriptaString(linha, chave) << '\n';
  if (linha.find('\0') == std::string::npos) return 0;
  std::cerr << "Encripta: a linha " << numero
            << " contém um byte zero; o texto decodificado termina nele\n";
  return 1;
}

int PCodificaEntrada(const std::string& chave) {
  int resultado = 0;
  long numero = 0;
  std::string linha;
  while (std::getline(std::cin, linha)) {
    if (PCodificaLinha(linha, ++numero, chave) != 0) resultado = 1;
  }
  return resultado;
}
}  // namespace

int main(int argc, char** argv) {
  std::string chave;
  try {
    chave = FTextoChaveConfigurado(TIniMemoria::FCarrega(FCaminhoAplicacao() + "Sentrova.ini"));
  } catch (const std::exception& e) {
    std::cerr << "Encripta: " << e.what() << '\n';
    return 2;
  }
  int resultado;
  if (argc == 2) {
    std::cout << FEncriptaString(argv[1], chave) << '\n';
    resultado = 0;
  } else if (argc == 1) {
    resultado = PCodificaEntrada(chave);
  } else {
    std::cerr << "Uso: Encripta [texto]\n"
                 "Sem argumento, codifica cada linha da entrada padrão.\n";
    return 2;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "Encripta: não foi possível escrever a saída\n";
    return 1;
  }
  return resultado;
}
