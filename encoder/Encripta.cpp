// Encripta: prints the encoded form of a user name or password for the
// USER_NAME and PASSWORD keys of Sentrova.ini.
//
//   Encripta TEXTO   prints the encoding of TEXTO and a line break;
//   Encripta         encodes each line of standard input (a trailing CR is
//                    dropped), one output line per input line.
//
// Exit status: 0 when everything was encoded and written; 1 when a line held
// a zero byte (the decoded text would end there) or writing failed; 2 for a
// wrong command line.
#include <iostream>
#include <string>

#include "common/FuncKelo.h"

namespace {
int PCodificaLinha(std::string linha, long numero) {
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  std::cout << FEncriptaString(linha) << '\n';
  if (linha.find('\0') == std::string::npos) return 0;
  std::cerr << "Encripta: a linha " << numero
            << " contém um byte zero; o texto decodificado termina nele\n";
  return 1;
}

int PCodificaEntrada() {
  int resultado = 0;
  long numero = 0;
  std::string linha;
  while (std::getline(std::cin, linha)) {
    if (PCodificaLinha(linha, ++numero) != 0) resultado = 1;
  }
  return resultado;
}
}  // namespace

int main(int argc, char** argv) {
  int resultado;
  if (argc == 2) {
    std::cout << FEncriptaString(argv[1]) << '\n';
    resultado = 0;
  } else if (argc == 1) {
    resultado = PCodificaEntrada();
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
