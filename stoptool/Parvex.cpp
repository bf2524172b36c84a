// Parvex: tells one Firebird server to shut down through its Services Manager.
//
//   Parvex <host/port> <user> <password>
//   echo <password> | Parvex <host/port> <user> -
//
// Attaches, sends the shut-down request and detaches; it neither waits for the
// server to end nor checks that it did. Exit status 1 for too few arguments,
// 0 otherwise (also after reporting an error). Nothing is written on success.
// A password of exactly "-" is read from the first line of standard input,
// so that it never shows in a process listing. Every call to the server ends
// within the connection's deadline (3 s), and a stop request (SIGTERM,
// SIGINT, Ctrl+C) ends the program at once, also while it waits for a server.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "platform/Aplicacao.h"
#include "platform/Console.h"

namespace {

std::unique_ptr<TConexaoServicos> FCriaConexaoServidor(const std::string& servidor, const std::string& usuario,
                                                       const std::string& senha) {
  auto conexao = std::make_unique<TConexaoServicos>();
  conexao->SetServidor(servidor);
  conexao->SetUsuario(usuario);
  conexao->SetSenha(senha);
  return conexao;
}

void PEnviaComandoParalisacao(TConexaoServicos& conexao) { conexao.EnviaParalisacao(); }

void PParalisaFB(const std::string& servidor, const std::string& usuario, const std::string& senha) {
  std::unique_ptr<TConexaoServicos> conexao = FCriaConexaoServidor(servidor, usuario, senha);
  conexao->Conecta();
  PEnviaComandoParalisacao(*conexao);
  conexao->Desconecta();
}

void PEscreveUso() {
  PEscreveLinhaConsole("PARVEX v1.0");
  PEscreveLinhaConsole("Paralisa a aplicação FireBird.");
  PEscreveLinhaConsole("Modo de Uso:");
  PEscreveLinhaConsole("PARVEX <caminho/porta> <usuário> <senha>");
}

// The arguments as the command line gives them. An empty argument ("") is
// no argument, as on the command line the supervisor builds. The password is
// wiped from the process's command line as soon as it has been copied.
std::vector<std::string> FLeArgumentos(int argc, char* argv[]) {
  std::vector<std::string> argumentos;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') continue;
    argumentos.emplace_back(argv[i]);
    if (argumentos.size() == 3) {
      PApagaArgumento(argv, i);
      break;
    }
  }
  return argumentos;
}

// The password argument "-" stands for the first line of standard input,
// without its line end (LF or CR LF). An empty input is an empty password.
std::string FSenha(const std::string& argumento) {
  if (argumento != "-") return argumento;
  std::string linha;
  std::getline(std::cin, linha);
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  return linha;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before the client library starts threads or installs its own handlers.
  PEncerraAoPedidoDeParada();
  std::vector<std::string> argumentos = FLeArgumentos(argc, argv);
  if (argumentos.size() < 3) {
    PEscreveUso();
    return 1;
  }
  try {
    PParalisaFB(argumentos[0], argumentos[1], FSenha(argumentos[2]));
  } catch (const EErro& e) {
    if (e.Mensagem().find("Access violation") == std::string::npos) PEscreveLinhaConsole(e.Mensagem());
  }
  return 0;
}
