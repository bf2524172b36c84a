// The stop tool as its callers run it: a real process against real servers.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/OuvinteMudo.h"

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
  TOuvinteMudo mudo;
  const std::string senha = "segredo-de-teste-42";
  const std::string servidor = mudo.Servidor();
  TProcessoTeste parvex({Parvex, servidor, "SYSDBA", senha});
  ASSERT_TRUE(mudo.AguardaConexao(seconds(30))) << "Parvex never connected";

  std::string linha = FLeArquivo("/proc/" + std::to_string(parvex.Pid()) + "/cmdline");
  EXPECT_NE(linha.find(servidor), std::string::npos) << "not Parvex's command line";
  EXPECT_NE(linha.find("SYSDBA"), std::string::npos);
  EXPECT_EQ(linha.find(senha), std::string::npos) << "the password is still visible";
  EXPECT_FALSE(parvex.Terminou());

  parvex.Mata();
}

namespace {

using Relogio = std::chrono::steady_clock;

// The client library's message for an attach to `servidor` that gets no
// answer, as the connection reports it in-process.
std::string FMensagemSemResposta(const std::string& servidor) {
  TConexaoServicos conexao;
  conexao.SetServidor(servidor);
  conexao.SetUsuario("SYSDBA");
  conexao.SetSenha("x");
  conexao.SetPrazo(seconds(1));
  try {
    conexao.Conecta();
  } catch (const EErroFirebird& e) {
    return e.Mensagem();
  }
  throw std::runtime_error("attached to " + servidor);
}

}  // namespace

TEST(Parvex, ServidorQueNaoRespondeDaAMensagemDaBibliotecaESaiCom0NoPrazo) {
  TOuvinteMudo mudo;
  const std::string mensagem = FMensagemSemResposta(mudo.Servidor());
  auto inicio = Relogio::now();
  TResultadoProcesso r = FExecutaParvex({mudo.Servidor(), "SYSDBA", "x"});
  auto decorrido = Relogio::now() - inicio;
  EXPECT_EQ(r.Codigo, 0);
  EXPECT_EQ(r.Saida, mensagem + "\r\n");
  EXPECT_GE(decorrido, seconds(3));  // the default deadline
  EXPECT_LT(decorrido, seconds(3) + kFolgaPrazo);
}

// A stop request ends Parvex at once, also while the client library waits
// for a server (the library installs handlers of its own for both signals):
// before the attach's deadline (3 s) would have ended it.
TEST(Parvex, SigtermESigintEncerramNaHoraDuranteAEspera) {
  for (int sinal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sinal);
    TOuvinteMudo mudo;
    TProcessoTeste parvex({Parvex, mudo.Servidor(), "SYSDBA", "x"});
    ASSERT_TRUE(mudo.AguardaConexao(seconds(30))) << "Parvex never connected";
    const auto conectou = Relogio::now();
    ASSERT_FALSE(parvex.Terminou());
    kill(parvex.Pid(), sinal);
    std::optional<int> codigo = parvex.AguardaFim(seconds(30));
    ASSERT_TRUE(codigo.has_value()) << "still running after the signal";
    EXPECT_EQ(*codigo, 128 + sinal);
    EXPECT_LT(Relogio::now() - conectou, seconds(3));
  }
}

TEST(Parvex, SenhaTracoLeAPrimeiraLinhaDaEntradaEParaOServidor) {
  TInstanciaFirebird fb;
  const std::string entradas[] = {fb.Senha() + "\n", fb.Senha() + "\r\n", fb.Senha(),
                                  fb.Senha() + "\nsegunda linha\n"};
  for (const std::string& entrada : entradas) {
    SCOPED_TRACE(::testing::PrintToString(entrada));
    fb.Inicia();
    TResultadoProcesso r = FExecutaProcesso({Parvex, fb.Servidor(), fb.Usuario(), "-"}, entrada, seconds(60));
    EXPECT_EQ(r.Codigo, 0);
    EXPECT_EQ(r.Saida, "");
    EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
    fb.Mata();  // whatever is left of it
  }
}

TEST(Parvex, SenhaTracoComEntradaVaziaEASenhaVazia) {
  TInstanciaFirebird fb;
  fb.Inicia();
  TConexaoServicos semSenha;
  semSenha.SetServidor(fb.Servidor());
  semSenha.SetUsuario(fb.Usuario());
  std::string mensagem;
  try {
    semSenha.Conecta();
    FAIL() << "attached without a password";
  } catch (const EErroFirebird& e) {
    mensagem = e.Mensagem();
  }
  TResultadoProcesso r = FExecutaProcesso({Parvex, fb.Servidor(), fb.Usuario(), "-"}, "", seconds(60));
  EXPECT_EQ(r.Codigo, 0);
  EXPECT_EQ(r.Saida, mensagem + "\r\n");
  EXPECT_TRUE(fb.AguardaServico(seconds(5)));
}

// With "-", no process's command line ever holds the password: every
// /proc/*/cmdline is read over and over for as long as Parvex runs (it waits
// for a server that never answers).
TEST(Parvex, SenhaPelaEntradaNuncaApareceEmNenhumaLinhaDeComando) {
  TOuvinteMudo mudo;
  const std::string senha = "segredo-pela-entrada-7";
  TOpcoesProcesso opcoes;
  opcoes.Entrada = true;
  TProcessoTeste parvex({Parvex, mudo.Servidor(), "SYSDBA", "-"}, opcoes);
  ASSERT_TRUE(parvex.Escreve(senha + "\n"));
  parvex.FechaEntrada();
  ASSERT_TRUE(mudo.AguardaConexao(seconds(30))) << "Parvex never connected";
  int leituras = 0;
  bool vistoParvex = false;
  while (!parvex.AguardaFim(std::chrono::milliseconds(0)).has_value()) {
    for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
      // (a process that ends meanwhile reads as empty)
      std::string linha = FLeArquivo(entrada.path() / "cmdline");
      ASSERT_EQ(linha.find(senha), std::string::npos) << entrada.path();
      if (entrada.path().filename() == std::to_string(parvex.Pid()) && linha.find(mudo.Servidor()) != std::string::npos)
        vistoParvex = true;
    }
    ++leituras;
  }
  EXPECT_TRUE(vistoParvex);
  EXPECT_GT(leituras, 1);
  EXPECT_EQ(parvex.Saida(), FMensagemSemResposta(mudo.Servidor()) + "\r\n");
}

// A password beyond ASCII reaches the server as the UTF-8 text it is, also
// when Parvex runs in a locale that cannot hold it.
TEST(Parvex, SenhaComCaracteresForaDoAsciiParaOServidorEmQualquerLocale) {
  for (const std::string locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    TInstanciaFirebird fb("s\xc3\xaanha\xe2\x82\xac\xc3\xbc");  // sênha€ü
    fb.Inicia();
    TOpcoesProcesso opcoes;
    opcoes.Ambiente = {"LC_ALL=" + locale, "LANG=" + locale};
    TResultadoProcesso r =
        FExecutaProcesso({Parvex, fb.Servidor(), fb.Usuario(), fb.Senha()}, {}, seconds(60), opcoes);
    EXPECT_EQ(r.Codigo, 0);
    EXPECT_EQ(r.Saida, "");
    EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
  }
}
