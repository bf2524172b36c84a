// Services Manager calls and the supervisor's probe against servers that
// accept TCP and never answer: a real Firebird 3 server frozen with SIGSTOP
// and a listener that accepts and never answers; and against a live server
// that refuses the login. Each call must end within its deadline, and a probe
// must stop at the first attempt that such a server cost it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/ChamadaComPrazo.h"
#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/OuvinteMudo.h"
#include "tests/support/ProcessoFilho.h"

namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// Stops (SIGSTOP) every server of an instance; they go on when the guard ends.
class TCongelamento {
public:
  explicit TCongelamento(const TInstanciaFirebird& fb) : pids_(fb.Servidores()) {
    if (pids_.empty()) throw std::runtime_error("no server to freeze");
    for (pid_t p : pids_) kill(p, SIGSTOP);
  }
  ~TCongelamento() {
    for (pid_t p : pids_) kill(p, SIGCONT);
  }

private:
  std::vector<pid_t> pids_;
};

std::unique_ptr<TConexaoServicos> FConexao(const std::string& servidor, const std::string& senha,
                                           std::chrono::seconds prazo) {
  auto conexao = std::make_unique<TConexaoServicos>();
  conexao->SetServidor(servidor);
  conexao->SetUsuario("SYSDBA");
  conexao->SetSenha(senha);
  conexao->SetPrazo(prazo);
  return conexao;
}

// Attaches and expects a failure; returns it and how long the attach took.
std::pair<EErroFirebird, Relogio::duration> FAnexacaoQueFalha(TConexaoServicos& conexao) {
  auto inicio = Relogio::now();
  try {
    conexao.Conecta();
  } catch (const EErroFirebird& e) {
    return {e, Relogio::now() - inicio};
  }
  ADD_FAILURE() << "attached to " << conexao.Servidor();
  return {EErroFirebird(""), Relogio::now() - inicio};
}

}  // namespace

TEST(SondaComPrazo, AnexacaoAServidorQueNaoRespondeTerminaNoPrazo) {
  TInstanciaFirebird fb;
  fb.Inicia();
  TOuvinteMudo mudo;
  TCongelamento congelado(fb);
  for (const std::string& servidor : {fb.Servidor(), mudo.Servidor()}) {
    SCOPED_TRACE(servidor);
    auto conexao = FConexao(servidor, fb.Senha(), 1s);
    auto [erro, decorrido] = FAnexacaoQueFalha(*conexao);
    EXPECT_GE(decorrido, 1s);
    EXPECT_LT(decorrido, 1s + kFolgaPrazo);
    EXPECT_TRUE(erro.SemResposta()) << erro.Mensagem();
    EXPECT_FALSE(erro.Codigos().empty()) << "the library's own timeout ended it: " << erro.Mensagem();
    EXPECT_FALSE(erro.TemCodigo(CodigosFirebird::LoginRecusado));
    EXPECT_FALSE(conexao->Conectado());
  }
}

TEST(SondaComPrazo, RecusaEPortaFechadaNaoSaoFaltaDeResposta) {
  TInstanciaFirebird fb;
  fb.Inicia();
  TInstanciaFirebird parada;  // never started
  // A deadline long enough for a loaded machine: neither answer waits for it.
  const auto prazo = 10s;
  auto recusa = FConexao(fb.Servidor(), "errada", prazo);
  auto [erroRecusa, tempoRecusa] = FAnexacaoQueFalha(*recusa);
  EXPECT_TRUE(erroRecusa.TemCodigo(CodigosFirebird::LoginRecusado)) << erroRecusa.Mensagem();
  EXPECT_FALSE(erroRecusa.SemResposta());
  EXPECT_LT(tempoRecusa, prazo);

  auto fechada = FConexao(parada.Servidor(), parada.Senha(), prazo);
  auto [erroFechada, tempoFechada] = FAnexacaoQueFalha(*fechada);
  EXPECT_FALSE(erroFechada.TemCodigo(CodigosFirebird::LoginRecusado));
  EXPECT_FALSE(erroFechada.Codigos().empty());
  EXPECT_FALSE(erroFechada.SemResposta()) << erroFechada.Mensagem();
  EXPECT_LT(tempoFechada, prazo);
}

// A server that freezes after the attach: the client library has no time
// limit of its own for the reply, so the connection gives the call up.
TEST(SondaComPrazo, ConsultaADetachDeServidorCongeladoDepoisDaAnexacaoTerminamNoPrazo) {
  const int antes = TExecutorComPrazo::FChamadasAbandonadas();
  TInstanciaFirebird fb;
  fb.Inicia();
  auto conexao = FConexao(fb.Servidor(), fb.Senha(), 1s);
  conexao->Conecta();
  conexao->BuscaInformacoes();
  const std::string versao = conexao->VersaoServidor();
  {
    TCongelamento congelado(fb);
    auto inicio = Relogio::now();
    try {
      conexao->BuscaInformacoes();
      ADD_FAILURE() << "a frozen server answered";
    } catch (const EErroFirebird& e) {
      EXPECT_TRUE(e.SemResposta()) << e.Mensagem();
      EXPECT_NE(e.Mensagem().find(fb.Servidor()), std::string::npos) << e.Mensagem();
    }
    auto decorrido = Relogio::now() - inicio;
    EXPECT_GE(decorrido, 1s);
    EXPECT_LT(decorrido, 1s + kFolgaPrazo);
    EXPECT_FALSE(conexao->Conectado());
    EXPECT_EQ(conexao->VersaoServidor(), versao);
    EXPECT_EQ(TExecutorComPrazo::FChamadasAbandonadas(), antes + 1);

    // A fresh attach meets the frozen server like any other.
    auto [erro, tempo] = FAnexacaoQueFalha(*conexao);
    EXPECT_TRUE(erro.SemResposta());
    EXPECT_LT(tempo, 1s + kFolgaPrazo);
  }
  // The given-up call returns when the server goes on, and its thread ends.
  EXPECT_TRUE(FEsperaAte([&] { return TExecutorComPrazo::FChamadasAbandonadas() == antes; }));
  conexao->Conecta();
  EXPECT_TRUE(conexao->Conectado());
}

namespace {

class SondaSupervisor : public ::testing::Test {
protected:
  void SetUp() override { PConfiguraLog("Teste", app_.Caminho()); }
  void TearDown() override {
    g_.reset();
    PDestroiLog();
  }

  // The supervisor with one instance FB_A at `servidor` (host/port) and the
  // given PROBETIMEOUT. Its PATH names no program: nothing is ever started.
  TDmGerenciadorFireBird& Supervisor(const std::string& host, const std::string& porta, const std::string& senha,
                                     const std::string& prazo = "1") {
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nPROBETIMEOUT=" + prazo + "\r\n[FB_A]\r\nPATH=" + app_.Caminho() +
                                     "sem-servidor\r\nURL=" + host + "\r\nPORT=" + porta +
                                     "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
                                     "\r\nPASSWORD=" + FEncriptaString(senha) + "\r\n");
    g_ = std::make_unique<TDmGerenciadorFireBird>(app_.Caminho());
    g_->PLeIni();
    return *g_;
  }
  int Alertas() const {
    auto e = FLeEntradasLog(FLeArquivo(FLog().NomeArquivo()));
    return static_cast<int>(std::count_if(e.begin(), e.end(), [](auto& x) { return x.nivel == "ALERTA"; }));
  }
  int Tentativas() const {
    auto e = FLeEntradasLog(FLeArquivo(FLog().NomeArquivo()));
    return static_cast<int>(
        std::count_if(e.begin(), e.end(), [](auto& x) { return x.mensagem == "Erro ao conectar ao banco"; }));
  }

  TDiretorioTemporario app_;
  std::unique_ptr<TDmGerenciadorFireBird> g_;
};

const char* FNome(TResultadoSonda r) {
  switch (r) {
    case TResultadoSonda::Ativo: return "Ativo";
    case TResultadoSonda::Recusado: return "Recusado";
    case TResultadoSonda::SemResposta: return "SemResposta";
    case TResultadoSonda::ForaDoAr: return "ForaDoAr";
    case TResultadoSonda::FalhaLocal: return "FalhaLocal";
  }
  return "?";
}

// The sender of the probes' log lines, as the supervisor is.
struct TRemetente : TObjeto {
  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }
};

}  // namespace

// The watchdog's probe (10 attempts) against each kind of server: one that
// does not answer and one that refuses the login cost one attempt; a closed
// port costs all ten, as always; a live server attaches at once. A password
// this client can never send fails on Sentrova's side: no attempt counts,
// and the failure is logged once, as Sentrova's own, however often it
// recurs, until a probe reaches a server again. Those that answer get a
// deadline long enough for a loaded machine, never waited out. A failure
// is logged in full (two ALERTA entries) when it differs from the one
// before; a repeat is only counted, and the repeats are summed up in one
// ALERTA line when a failure of another kind comes or an attach succeeds.
TEST_F(SondaSupervisor, CadaTipoDeServidorCustaAsTentativasCertas) {
  TInstanciaFirebird vivo;
  vivo.Inicia();
  TInstanciaFirebird congelado;
  congelado.Inicia();
  TInstanciaFirebird parada;  // never started
  TOuvinteMudo mudo;
  const int abandonadasAntes = TExecutorComPrazo::FChamadasAbandonadas();
  auto congelamento = std::make_unique<TCongelamento>(congelado);
  struct Caso {
    const char* nome;
    std::string host, porta, senha;
    TResultadoSonda resultado;
    int tentativas;
    int alertas;
    std::chrono::seconds prazo;
  };
  const std::string longa(300, 'x');
  const Caso casos[] = {
      {"congelado", congelado.Host(), congelado.Porta(), congelado.Senha(), TResultadoSonda::SemResposta, 1, 2, 1s},
      // The same silence as the frozen server's: a repeat.
      {"ouvinte mudo", "127.0.0.1", std::to_string(mudo.Porta()), "masterkey", TResultadoSonda::SemResposta, 1, 0, 1s},
      // In full, after the summing-up of the one repeat.
      {"senha errada", vivo.Host(), vivo.Porta(), "errada", TResultadoSonda::Recusado, 1, 3, 10s},
      // The first in full, nine repeats.
      {"porta fechada", parada.Host(), parada.Porta(), parada.Senha(), TResultadoSonda::ForaDoAr, 10, 2, 10s},
      // The nine repeats summed up.
      {"vivo", vivo.Host(), vivo.Porta(), vivo.Senha(), TResultadoSonda::Ativo, 0, 1, 10s},
      {"senha longa", vivo.Host(), vivo.Porta(), longa, TResultadoSonda::FalhaLocal, 0, 1, 10s},
      {"senha longa outra vez", vivo.Host(), vivo.Porta(), longa, TResultadoSonda::FalhaLocal, 0, 0, 10s},
      {"vivo outra vez", vivo.Host(), vivo.Porta(), vivo.Senha(), TResultadoSonda::Ativo, 0, 0, 10s},
      {"senha longa depois do vivo", vivo.Host(), vivo.Porta(), longa, TResultadoSonda::FalhaLocal, 0, 1, 10s},
  };
  TRemetente remetente;
  TSondaInstancia sonda("A", &remetente);
  TConexaoServicos conexao;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const int tentativasAntes = static_cast<int>(sonda.FalhasDeAnexacao()), alertasAntes = Alertas();
    auto inicio = Relogio::now();
    TResultadoSonda r = sonda.FSonda(conexao, {"A", "", c.host, c.porta, "SYSDBA", c.senha}, c.prazo, 10, false);
    auto decorrido = Relogio::now() - inicio;
    EXPECT_EQ(FNome(r), std::string(FNome(c.resultado)));
    EXPECT_EQ(static_cast<int>(sonda.FalhasDeAnexacao()) - tentativasAntes, c.tentativas);
    EXPECT_EQ(Alertas() - alertasAntes, c.alertas);
    EXPECT_LT(decorrido, c.prazo + kFolgaPrazo);
    EXPECT_FALSE(conexao.Conectado());
  }
  const std::string log = FLeArquivo(FLog().NomeArquivo());
  EXPECT_NE(log.find("Falha do próprio Sentrova ao sondar a instância \"A\""), std::string::npos) << log;
  EXPECT_EQ(Tentativas(), 3) << "each kind of failure in full once";
  EXPECT_NE(log.find("Instância \"A\": A mesma falha se repetiu 9 vezes desde "), std::string::npos) << log;
  EXPECT_NE(log.find("Instância \"A\": A mesma falha se repetiu 1 vez desde "), std::string::npos) << log;
  EXPECT_EQ(log.find(longa), std::string::npos) << "a password reached the log";
  // A call given up on the frozen server returns once it runs again; the
  // test ends only when none is left inside the client library.
  congelamento.reset();
  EXPECT_TRUE(FEsperaAte([&] { return TExecutorComPrazo::FChamadasAbandonadas() <= abandonadasAntes; }));
}

// The status collection shows an instance active only when it attached, and
// then with the server's version.
TEST_F(SondaSupervisor, ColetaMostraAtivoSoQuandoAnexou) {
  TInstanciaFirebird vivo;
  vivo.Inicia();
  for (bool certa : {false, true}) {
    TDmGerenciadorFireBird& g = Supervisor(vivo.Host(), vivo.Porta(), certa ? vivo.Senha() : "errada");
    std::lock_guard<std::recursive_mutex> trava(g.Trava());
    TInformacoesBancoArray registros = g.FDadosCampos();
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0]->Ativo, certa);
    EXPECT_EQ(registros[0]->VersaoServidor.find("Firebird") != std::string::npos, certa)
        << registros[0]->VersaoServidor;
  }
}

// The status page's collection with two frozen instances and a live one
// answers within one deadline (the instances are probed at once), the frozen
// ones shown down and the live one up; and a collection right after, while
// the frozen ones' probes may still be under way, too.
TEST_F(SondaSupervisor, ColetaComInstanciasCongeladasTerminaNoPrazo) {
  TInstanciaFirebird a, b, vivo;
  for (TInstanciaFirebird* fb : {&a, &b, &vivo}) fb->Inicia();
  std::string ini = "[CONFIG]\r\nPROBETIMEOUT=2\r\n";
  for (auto [id, fb] : {std::pair<const char*, TInstanciaFirebird*>{"A", &a}, {"B", &b}, {"V", &vivo}})
    ini += std::string("[FB_") + id + "]\r\nPATH=" + app_.Caminho() + "sem-servidor-" + id + "\r\nURL=" + fb->Host() +
           "\r\nPORT=" + fb->Porta() + "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
           "\r\nPASSWORD=" + FEncriptaString(fb->Senha()) + "\r\n";
  app_.Escreve("Sentrova.ini", ini);
  g_ = std::make_unique<TDmGerenciadorFireBird>(app_.Caminho());
  g_->PLeIni();
  TCongelamento congeladoA(a), congeladoB(b);
  for (int coleta = 0; coleta < 2; ++coleta) {
    SCOPED_TRACE(coleta);
    std::lock_guard<std::recursive_mutex> trava(g_->Trava());
    auto inicio = Relogio::now();
    TInformacoesBancoArray registros = g_->FDadosCampos();
    auto decorrido = Relogio::now() - inicio;
    ASSERT_EQ(registros.size(), 3u);
    EXPECT_FALSE(registros[0]->Ativo);
    EXPECT_FALSE(registros[1]->Ativo);
    EXPECT_TRUE(registros[2]->Ativo);
    if (coleta == 0) {
      EXPECT_GE(decorrido, 2s);
    }
    EXPECT_LT(decorrido, 2s + kFolgaPrazo);
  }
}

// The watchdog probes its instances at once, each on a worker of its own,
// without Trava and without holding up the service thread: the tick returns
// at once, and against two listeners that never answer both results are in
// after one deadline, not two, while the status page's lock stays free.
TEST_F(SondaSupervisor, VerificacaoSondaAsInstanciasAoMesmoTempo) {
  TOuvinteMudo mudoA, mudoB;
  std::string ini = "[CONFIG]\r\nPROBETIMEOUT=3\r\n";
  for (auto [id, mudo] : {std::pair<const char*, TOuvinteMudo*>{"A", &mudoA}, {"B", &mudoB}})
    ini += std::string("[FB_") + id + "]\r\nPATH=" + app_.Caminho() + "sem-servidor-" + id + "\r\nURL=127.0.0.1\r\nPORT=" +
           std::to_string(mudo->Porta()) + "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
           "\r\nPASSWORD=" + FEncriptaString("masterkey") + "\r\n";
  app_.Escreve("Sentrova.ini", ini);
  g_ = std::make_unique<TDmGerenciadorFireBird>(app_.Caminho());
  g_->PInicializa();
  // Their starts failed: judged after the grace period.
  for (int i = 0; i < 60; ++i) g_->tmrVerificaTimer();
  ASSERT_TRUE(g_->FAguardaSondas(1s));
  EXPECT_EQ(Tentativas(), 0);

  std::atomic<bool> fim{false};
  std::atomic<bool> travaLivre{false};
  std::atomic<int> tentativasComAmbas{-1};
  std::thread pagina([&] {
    // Once both probes wait, the lock of the status collection is taken.
    if (!mudoA.AguardaConexao(20s) || !mudoB.AguardaConexao(20s)) return;
    tentativasComAmbas = Tentativas();
    while (!fim && !travaLivre) {
      if (g_->Trava().try_lock()) {
        travaLivre = !fim;
        g_->Trava().unlock();
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  auto inicio = Relogio::now();
  g_->tmrVerificaTimer();
  EXPECT_LT(Relogio::now() - inicio, 3s) << "the tick waited for its probes";
  EXPECT_TRUE(g_->FAguardaSondas(10s));
  auto decorrido = Relogio::now() - inicio;
  fim = true;
  pagina.join();

  EXPECT_EQ(tentativasComAmbas, 0) << "the probes ran one after the other";
  EXPECT_GE(decorrido, 3s);
  EXPECT_LT(decorrido, 3s + kFolgaPrazo);
  EXPECT_TRUE(travaLivre) << "the check held Trava while its probes waited";
  EXPECT_EQ(Tentativas(), 2);  // one attempt each: no answer ends a probe
}
