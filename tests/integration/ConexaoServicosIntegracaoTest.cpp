// The Services Manager connection against real Firebird 3 servers.
#include <gtest/gtest.h>

#include <sstream>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "tests/support/InstanciaFirebird.h"

namespace {

using std::chrono::seconds;

// The lines of a client-library message as fbsvcmgr prints them (later lines
// begin with '-').
std::vector<std::string> FLinhasMensagem(const std::string& saida) {
  std::vector<std::string> linhas;
  std::istringstream entrada(saida);
  std::string linha;
  while (std::getline(entrada, linha)) {
    if (!linha.empty() && linha[0] == '-') linha.erase(0, 1);
    if (!linha.empty()) linhas.push_back(linha);
  }
  return linhas;
}

// True when `mensagem` holds every line, in order.
bool FContemEmOrdem(const std::string& mensagem, const std::vector<std::string>& linhas) {
  size_t pos = 0;
  for (const std::string& linha : linhas) {
    pos = mensagem.find(linha, pos);
    if (pos == std::string::npos) return false;
    pos += linha.size();
  }
  return !linhas.empty();
}

std::unique_ptr<TConexaoServicos> FConexao(const TInstanciaFirebird& fb, const std::string& senha) {
  auto conexao = std::make_unique<TConexaoServicos>();
  conexao->SetServidor(fb.Servidor());
  conexao->SetUsuario(fb.Usuario());
  conexao->SetSenha(senha);
  return conexao;
}

}  // namespace

TEST(ConexaoServicosIntegracao, ConectaEDesconecta) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, fb.Senha());
  conexao->Conecta();
  EXPECT_TRUE(conexao->Conectado());
  conexao->Conecta();  // attaching again starts from a detach
  EXPECT_TRUE(conexao->Conectado());
  conexao->Desconecta();
  EXPECT_FALSE(conexao->Conectado());
  EXPECT_NO_THROW(conexao->Desconecta());
}

TEST(ConexaoServicosIntegracao, FalhaDeConexaoTrazAMensagemDaBiblioteca) {
  TInstanciaFirebird fb;
  fb.Inicia();
  TInstanciaFirebird parada;  // never started: nothing listens on its port
  struct Caso {
    const char* nome;
    const TInstanciaFirebird& instancia;
    std::string senha;
  };
  for (const Caso& c : {Caso{"senha errada", fb, "errada"}, Caso{"porta fechada", parada, parada.Senha()}}) {
    SCOPED_TRACE(c.nome);
    TResultadoProcesso referencia = FExecutaProcesso(
        {"fbsvcmgr", c.instancia.Servidor() + ":service_mgr", "user", "SYSDBA", "password", c.senha,
         "info_server_version"});
    ASSERT_NE(referencia.Codigo, 0);
    std::vector<std::string> linhas = FLinhasMensagem(referencia.Erros + referencia.Saida);
    auto conexao = FConexao(c.instancia, c.senha);
    try {
      conexao->Conecta();
      ADD_FAILURE() << "attached";
    } catch (const EErroFirebird& e) {
      EXPECT_TRUE(FContemEmOrdem(e.Mensagem(), linhas)) << e.Mensagem() << "\nfbsvcmgr: " << referencia.Erros;
      EXPECT_EQ(e.Mensagem().find('\n'), std::string::npos) << "one line: " << e.Mensagem();
    }
    EXPECT_FALSE(conexao->Conectado());
  }
}

TEST(ConexaoServicosIntegracao, BuscaInformacoesIgualAoFbsvcmgr) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, fb.Senha());

  // No database in use yet.
  conexao->Conecta();
  conexao->BuscaInformacoes();
  EXPECT_EQ(conexao->NumConexoes(), 0);
  EXPECT_EQ(conexao->NumBancos(), 0);
  EXPECT_TRUE(conexao->Bancos().empty());

  std::string banco = fb.CriaBanco("a.fdb");
  fb.AnexaSessao(banco);
  conexao->BuscaInformacoes();
  TBancosEmUso referencia = fb.FBancosEmUso();
  EXPECT_EQ(referencia.NumConexoes, 1);
  EXPECT_EQ(referencia.Bancos, std::vector<std::string>{banco});
  EXPECT_EQ(conexao->NumConexoes(), referencia.NumConexoes);
  EXPECT_EQ(conexao->NumBancos(), referencia.NumBancos);
  EXPECT_EQ(conexao->Bancos(), referencia.Bancos);

  TResultadoProcesso versao = fb.FExecutaFbsvcmgr({"info_server_version"});
  ASSERT_EQ(versao.Codigo, 0);
  EXPECT_NE(conexao->VersaoServidor(), "");
  EXPECT_NE(versao.Saida.find("Server version: " + conexao->VersaoServidor() + "\n"), std::string::npos)
      << versao.Saida << " vs " << conexao->VersaoServidor();
  EXPECT_TRUE(conexao->Conectado());
}

TEST(ConexaoServicosIntegracao, BuscaQueFalhaDeixaDesconectadoEGuardaOsDadosAnteriores) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, fb.Senha());
  conexao->Conecta();
  conexao->BuscaInformacoes();
  std::string versao = conexao->VersaoServidor();
  fb.Mata();
  EXPECT_THROW(conexao->BuscaInformacoes(), EErroFirebird);
  EXPECT_FALSE(conexao->Conectado());
  EXPECT_EQ(conexao->VersaoServidor(), versao);
  // Detached, a fetch is refused by the library itself.
  EXPECT_THROW(conexao->BuscaInformacoes(), EErroFirebird);
}

TEST(ConexaoServicosIntegracao, DesconectaDeServidorMortoFicaDesconectado) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, fb.Senha());
  conexao->Conecta();
  fb.Mata();
  try {
    conexao->Desconecta();
  } catch (const EErroFirebird& e) {
    EXPECT_FALSE(e.Mensagem().empty());
  }
  EXPECT_FALSE(conexao->Conectado());
  EXPECT_NO_THROW(conexao->Desconecta());
}

TEST(ConexaoServicosIntegracao, ParalisacaoDerrubaOServidor) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, fb.Senha());
  conexao->Conecta();
  conexao->EnviaParalisacao();
  EXPECT_TRUE(conexao->Conectado());
  try {
    conexao->Desconecta();
  } catch (const EErroFirebird&) {
    // The server may have ended the attachment already.
  }
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
}
