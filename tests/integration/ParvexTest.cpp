// The stop tool as its callers run it: a real process against real servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/InstanciaFirebird.h"

namespace {

using std::chrono::seconds;

const std::string Parvex = std::string(SENTROVA_BIN_DIR) + "/Parvex";

const std::string Uso =
    "PARVEX v1.0\r\n"
    "Paralisa a aplicação FireBird.\r\n"
    "Modo de Uso:\r\n"
    "PARVEX <caminho/porta> <usuário> <senha>\r\n";

TResultadoProcesso FExecutaParvex(const std::vector<std::string>& argumentos) {
  std::vector<std::string> argv{Parvex};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  return FExecutaProcesso(argv, {}, seconds(60));
}

// The client library's message as fbsvcmgr prints it for the same attach.
std::vector<std::string> FLinhasFbsvcmgr(const std::string& servidor, const std::string& senha) {
  TResultadoProcesso r = FExecutaProcesso(
      {"fbsvcmgr", servidor + ":service_mgr", "user", "SYSDBA", "password", senha, "info_server_version"});
  std::vector<std::string> linhas;
  std::istringstream entrada(r.Erros + r.Saida);
  std::string linha;
  while (std::getline(entrada, linha)) {
    if (!linha.empty() && linha[0] == '-') linha.erase(0, 1);
    if (!linha.empty()) linhas.push_back(linha);
  }
  return linhas;
}

// Exactly one line, ended by CR LF, holding every line of the library's
// message in order.
void PVerificaMensagemUnica(const std::string& saida, const std::vector<std::string>& linhas) {
  ASSERT_FALSE(linhas.empty());
  ASSERT_GE(saida.size(), 2u);
  EXPECT_EQ(saida.substr(saida.size() - 2), "\r\n") << saida;
  EXPECT_EQ(saida.find('\n'), saida.size() - 1) << saida;
  size_t pos = 0;
  for (const std::string& linha : linhas) {
    pos = saida.find(linha, pos);
    ASSERT_NE(pos, std::string::npos) << "'" << linha << "' not in " << saida;
  }
}

}  // namespace

TEST(Parvex, PoucosArgumentosMostramOUsoESaemCom1) {
  const std::vector<std::vector<std::string>> casos = {
      {}, {"localhost/3050"}, {"localhost/3050", "SYSDBA"}, {"", "SYSDBA", "senha"}, {"localhost/3050", "", "x"}};
  for (const auto& argumentos : casos) {
    TResultadoProcesso r = FExecutaParvex(argumentos);
    EXPECT_EQ(r.Codigo, 1) << argumentos.size() << " arguments";
    EXPECT_EQ(r.Saida, Uso) << argumentos.size() << " arguments";
    EXPECT_EQ(r.Erros, "");
  }
}

TEST(Parvex, PortaFechadaEscreveAMensagemESaiCom0) {
  TInstanciaFirebird parada;  // never started
  std::vector<std::string> linhas = FLinhasFbsvcmgr(parada.Servidor(), parada.Senha());
  TResultadoProcesso tres = FExecutaParvex({parada.Servidor(), "SYSDBA", parada.Senha()});
  EXPECT_EQ(tres.Codigo, 0);
  PVerificaMensagemUnica(tres.Saida, linhas);
  // Arguments after the third change nothing.
  TResultadoProcesso quatro = FExecutaParvex({parada.Servidor(), "SYSDBA", parada.Senha(), "extra", "mais"});
  EXPECT_EQ(quatro.Codigo, 0);
  EXPECT_EQ(quatro.Saida, tres.Saida);
}

TEST(Parvex, SenhaRecusadaEscreveAMensagemENaoParaOServidor) {
  TInstanciaFirebird fb;
  fb.Inicia();
  TResultadoProcesso r = FExecutaParvex({fb.Servidor(), "SYSDBA", "errada"});
  EXPECT_EQ(r.Codigo, 0);
  PVerificaMensagemUnica(r.Saida, FLinhasFbsvcmgr(fb.Servidor(), "errada"));
  EXPECT_TRUE(fb.AguardaServico(seconds(5)));
  EXPECT_EQ(fb.Servidores().size(), 1u);
}

TEST(Parvex, ParaUmServidorVivoSemEscreverNada) {
  TInstanciaFirebird fb;
  fb.Inicia();
  ASSERT_TRUE(fb.PortaAberta());
  TResultadoProcesso r = FExecutaParvex({fb.Servidor(), fb.Usuario(), fb.Senha(), "ignorado"});
  EXPECT_EQ(r.Codigo, 0);
  EXPECT_EQ(r.Saida, "");
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
}

// The password must not stay readable in the process list while Parvex
// runs. A listener that accepts and never answers keeps Parvex waiting in
// its attach, after it has read its arguments.
TEST(Parvex, SenhaSomeDaLinhaDeComandoDoProcesso) {
  TPortaReservada porta;
  int escuta = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(escuta, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<uint16_t>(porta.Numero()));
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(escuta, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  ASSERT_EQ(listen(escuta, 4), 0);

  const std::string senha = "segredo-de-teste-42";
  const std::string servidor = "127.0.0.1/" + porta.Texto();
  TProcessoTeste parvex({Parvex, servidor, "SYSDBA", senha});
  pollfd espera{escuta, POLLIN, 0};
  ASSERT_EQ(poll(&espera, 1, 30000), 1) << "Parvex never connected";
  int conexao = accept4(escuta, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conexao, 0);

  std::ifstream arquivo("/proc/" + std::to_string(parvex.Pid()) + "/cmdline", std::ios::binary);
  std::string linha((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
  EXPECT_NE(linha.find(servidor), std::string::npos) << "not Parvex's command line";
  EXPECT_NE(linha.find("SYSDBA"), std::string::npos);
  EXPECT_EQ(linha.find(senha), std::string::npos) << "the password is still visible";
  EXPECT_FALSE(parvex.Terminou());

  parvex.Mata();
  close(conexao);
  close(escuta);
}
