// The Services Manager connection against real Firebird 3 servers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "platform/Biblioteca.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"

namespace {

using std::chrono::seconds;
using Relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// A password with characters beyond ASCII is sent as the UTF-8 text it is, and
// a server whose password it is takes it; a wrong one is the server's refusal.
TEST(ConexaoServicosIntegracao, SenhaComCaracteresForaDoAsciiEntra) {
  TInstanciaFirebird fb("s\xc3\xaanha\xe2\x82\xac\xc3\xbc");  // sênha€ü
  fb.Inicia();
  auto conexao = FConexao(fb, fb.Senha());
  conexao->Conecta();
  conexao->BuscaInformacoes();
  EXPECT_NE(conexao->VersaoServidor(), "");
  conexao->Desconecta();

  auto errada = FConexao(fb, "s\xc3\xaanha\xe2\x82\xac");
  try {
    errada->Conecta();
    ADD_FAILURE() << "attached with a wrong password";
  } catch (const EErroFirebird& e) {
    EXPECT_TRUE(e.TemCodigo(CodigosFirebird::LoginRecusado)) << e.Mensagem();
    EXPECT_FALSE(e.FalhaLocal()) << e.Mensagem();
  }
}

namespace {

// Takes every descriptor this process may still open, under a soft limit
// lowered to `limite`; gives them back, and the limit, when it ends.
class TDescritoresEsgotados {
public:
  explicit TDescritoresEsgotados(rlim_t limite) {
    getrlimit(RLIMIT_NOFILE, &original_);
    rlimit baixo = original_;
    baixo.rlim_cur = std::min(limite, original_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &baixo);
    for (int d; (d = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) descritores_.push_back(d);
  }
  ~TDescritoresEsgotados() {
    for (int d : descritores_) close(d);
    setrlimit(RLIMIT_NOFILE, &original_);
  }
  TDescritoresEsgotados(const TDescritoresEsgotados&) = delete;
  TDescritoresEsgotados& operator=(const TDescritoresEsgotados&) = delete;

private:
  rlimit original_{};
  std::vector<int> descritores_;
};

EErroFirebird FFalhaDaAnexacao(TConexaoServicos& conexao) {
  try {
    conexao.Conecta();
  } catch (const EErroFirebird& e) {
    return e;
  }
  ADD_FAILURE() << "attached to " << conexao.Servidor();
  return EErroFirebird("");
}

}  // namespace

// Out of descriptors, an attach fails on this side, whatever the server:
// the failure says nothing about it. With descriptors again, the same
// connection attaches to the live server, and a closed port is the
// network's failure again.
TEST(ConexaoServicosIntegracao, SemDescritoresAFalhaELocal) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build's vptr check reads memory through a pipe of its own,
  // which it cannot make without descriptors, and then reports every object
  // it checks as invalid.
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  TInstanciaFirebird fb;
  fb.Inicia();
  TInstanciaFirebird parada;  // never started
  auto viva = FConexao(fb, fb.Senha());
  auto fechada = FConexao(parada, parada.Senha());
  ASSERT_TRUE(FServicoResponde(*viva));  // the library and its plugins loaded
  {
    TDescritoresEsgotados esgotados(256);
    for (TConexaoServicos* conexao : {viva.get(), fechada.get()}) {
      SCOPED_TRACE(conexao->Servidor());
      EErroFirebird erro = FFalhaDaAnexacao(*conexao);
      EXPECT_TRUE(erro.FalhaLocal()) << erro.Mensagem();
      EXPECT_FALSE(erro.SemResposta()) << erro.Mensagem();
      EXPECT_FALSE(conexao->Conectado());
    }
  }
  EXPECT_TRUE(FServicoResponde(*viva));
  EErroFirebird erro = FFalhaDaAnexacao(*fechada);
  EXPECT_FALSE(erro.FalhaLocal()) << erro.Mensagem();
  EXPECT_FALSE(erro.SemResposta()) << erro.Mensagem();
}

// A password too long for the attach never leaves this side: a local
// failure, and the server, never reached, goes on answering.
TEST(ConexaoServicosIntegracao, SenhaDe300BytesNaoSaiDesteLado) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, std::string(300, 'x'));
  EErroFirebird erro = FFalhaDaAnexacao(*conexao);
  EXPECT_TRUE(erro.FalhaLocal()) << erro.Mensagem();
  EXPECT_FALSE(erro.SemResposta());
  EXPECT_TRUE(erro.Codigos().empty()) << erro.Mensagem();
  EXPECT_TRUE(FServicoResponde(*FConexao(fb, fb.Senha())));
}

// Firebird 3 delays every fourth refused login from one address by some
// seconds. Without the allowance an attach ends within its deadline, and the
// delayed refusal is no answer in time; with it, the attach waits the delay
// out and the refusal is seen as one.
TEST(ConexaoServicosIntegracao, AnexacaoTerminaNoPrazoSalvoComFolgaDeRecusa) {
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb, "errada");
  conexao->SetPrazo(1s);
  EXPECT_FALSE(conexao->FolgaRecusa());
  for (bool folga : {false, true}) {
    SCOPED_TRACE(folga ? "with the allowance" : "without it");
    conexao->SetFolgaRecusa(folga);
    int recusas = 0, semResposta = 0;
    for (int i = 0; i < 4; ++i) {
      auto inicio = Relogio::now();
      EErroFirebird erro = FFalhaDaAnexacao(*conexao);
      auto decorrido = Relogio::now() - inicio;
      EXPECT_FALSE(erro.FalhaLocal()) << erro.Mensagem();
      recusas += erro.TemCodigo(CodigosFirebird::LoginRecusado);
      semResposta += erro.SemResposta();
      EXPECT_NE(erro.TemCodigo(CodigosFirebird::LoginRecusado), erro.SemResposta()) << erro.Mensagem();
      EXPECT_LT(decorrido, (folga ? 10s : 1s) + kFolgaPrazo);
    }
    EXPECT_EQ(recusas + semResposta, 4);
    if (folga) EXPECT_EQ(recusas, 4);
    else EXPECT_GE(semResposta, 1) << "no refusal was delayed";
  }
}

// The client library is reloaded after a number of attaches, only when no
// attachment or call holds it; connections go on working across reloads.
TEST(ConexaoServicosIntegracao, RecargaDaBibliotecaSoSemUsoEConexoesSeguem) {
  if (!FClienteFirebirdRecarregavel()) GTEST_SKIP() << "the client library is not reloaded on this platform";
  TInstanciaFirebird fb;
  fb.Inicia();
  TClienteFirebird& cliente = TClienteFirebird::FInstancia();
  cliente.SetLimiteAnexacoes(3);
  struct Restaura {
    ~Restaura() { TClienteFirebird::FInstancia().SetLimiteAnexacoes(10000); }
  } restaura;

  auto presa = FConexao(fb, fb.Senha());
  auto outra = FConexao(fb, fb.Senha());
  presa->Conecta();
  const unsigned long antes = cliente.Recargas();
  for (int i = 0; i < 8; ++i) {
    outra->Conecta();
    outra->Desconecta();
  }
  // The attachment held kept its load: no reload, and it still answers.
  EXPECT_EQ(cliente.Recargas(), antes);
  ASSERT_NO_THROW(presa->BuscaInformacoes());
  EXPECT_FALSE(presa->VersaoServidor().empty());
  presa->Desconecta();

  outra->Conecta();
  EXPECT_EQ(cliente.Recargas(), antes + 1);
  ASSERT_NO_THROW(outra->BuscaInformacoes());
  outra->Desconecta();

  // Threads attaching at once, in rounds: the first attach of each round
  // finds nothing held and reloads, while the others attach with it.
  std::atomic<int> falhas{0};
  std::barrier rodada(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto conexao = FConexao(fb, fb.Senha());
      for (int i = 0; i < 5; ++i) {
        try {
          conexao->Conecta();
          conexao->BuscaInformacoes();
          conexao->Desconecta();
        } catch (const EErro&) {
          ++falhas;
        }
        rodada.arrive_and_wait();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_GE(cliente.Recargas(), antes + 5);

  // A failure's message opens the library's message file; each reload
  // closes what the unloaded library left open.
  auto fMensagensAbertas = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string alvo = std::filesystem::read_symlink(e.path(), ec).string();
      if (alvo.size() >= 13 && alvo.compare(alvo.size() - 13, 13, "/firebird.msg") == 0) ++n;
    }
    return n;
  };
  TConexaoServicos recusada;
  recusada.SetServidor("127.0.0.1/1");
  const unsigned long antesFalhas = cliente.Recargas();
  for (int i = 0; i < 8; ++i) {
    EXPECT_THROW(recusada.Conecta(), EErroFirebird);
    outra->Conecta();
    outra->Desconecta();
  }
  EXPECT_GE(cliente.Recargas(), antesFalhas + 3);
  EXPECT_LE(fMensagensAbertas(), 1);
}
