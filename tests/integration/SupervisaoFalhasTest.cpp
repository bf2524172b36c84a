// The supervisor under the faults a database host meets, against real
// Firebird servers and the real Parvex: a frozen server (SIGSTOP), a killed
// one, a wrong password in Sentrova.ini, passwords full of quotes and
// backslashes, a restart right before the stop, a /proc scanner during the
// stop. The supervisor runs in this process and its ticks are driven by hand,
// so no test waits out the grace period.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/ArvoreProcessos.h"
#include "tests/support/AplicacaoServico.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Relogio = std::chrono::steady_clock;

namespace {

// SYSDBA's password of the test instances, unique to each test (tests run in
// parallel processes), so a scanner finds only what this test leaks.
std::string FSenhaDoTeste() {
  return std::string("Kq7-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct TInstanciaIni {
  std::string ID;
  TInstanciaFirebird* Fb;
  std::string SenhaIni;  // the password written to Sentrova.ini
};

// The application directory: the real Parvex beside Sentrova.ini, and the
// log of this process written there.
class Aplicacao {
public:
  Aplicacao(const std::string& config, const std::vector<TInstanciaIni>& instancias) {
    FCopiaPrograma("Parvex", dir_.Caminho());
    std::string ini = "[CONFIG]\r\n" + config;
    for (const TInstanciaIni& i : instancias)
      ini += FSecaoInstancia(i.ID, *i.Fb, i.SenhaIni);
    dir_.Escreve("Sentrova.ini", ini);
    PConfiguraLog("Falhas", dir_.Caminho());
  }
  ~Aplicacao() { PDestroiLog(); }

  const std::string& Diretorio() const { return dir_.Caminho(); }
  std::string Log() const { return FLeArquivo(FLog().NomeArquivo()); }
  std::vector<std::string> Mensagens(const std::string& nivel) const {
    std::vector<std::string> m;
    for (const TEntradaLog& e : FLeEntradasLog(Log()))
      if (e.nivel.rfind(nivel, 0) == 0) m.push_back(e.mensagem);
    return m;
  }
  size_t Conta(const std::string& nivel, const std::string& trecho) const {
    auto m = Mensagens(nivel);
    return static_cast<size_t>(
        std::count_if(m.begin(), m.end(), [&](const std::string& x) { return x.find(trecho) != std::string::npos; }));
  }

private:
  TDiretorioTemporario dir_;
};

// `ticks` watchdog ticks, each with its probes' results acted on.
void PPassa(TDmGerenciadorFireBird& g, int ticks) {
  for (int i = 0; i < ticks; ++i) {
    g.tmrVerificaTimer();
    ASSERT_TRUE(g.FAguardaSondas(seconds(60)));
  }
}

bool FVivo(pid_t pid) { return kill(pid, 0) == 0; }

bool FDescritorAberto(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Enables A and B, waits until both answer, and runs the grace period and
// one pass where both answer; gives each one's only server.
void PHabilitaAmbas(TDmGerenciadorFireBird& g, const Aplicacao& app, TInstanciaFirebird& a, TInstanciaFirebird& b,
                    pid_t& servidorA, pid_t& servidorB) {
  g.PInicializa();
  ASSERT_TRUE(a.AguardaServico(seconds(30))) << app.Log();
  ASSERT_TRUE(b.AguardaServico(seconds(30))) << app.Log();
  PPassa(g, 61);
  ASSERT_EQ(a.Servidores().size(), 1u);
  ASSERT_EQ(b.Servidores().size(), 1u);
  servidorA = a.Servidores()[0];
  servidorB = b.Servidores()[0];
}

// Reads the command line of every child of this process, over and over,
// until stopped, and keeps those that hold any of the texts looked for.
class TVarredorCmdline {
public:
  explicit TVarredorCmdline(std::vector<std::string> procurados) : procurados_(std::move(procurados)) {
    fio_ = std::thread([this] {
      while (!fim_) PVarre();
    });
  }
  ~TVarredorCmdline() { Para(); }
  void Para() {
    fim_ = true;
    if (fio_.joinable()) fio_.join();
  }
  // The command lines seen that held `texto`.
  std::vector<std::string> Vistos(const std::string& texto) const {
    std::lock_guard<std::mutex> t(trava_);
    std::vector<std::string> v;
    for (const std::string& linha : vistos_)
      if (linha.find(texto) != std::string::npos) v.push_back(linha);
    return v;
  }
  int Varreduras() const { return varreduras_; }

private:
  void PVarre() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* e = readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      TEstadoProcesso estado;
      if (!FEstadoProcesso(std::atoi(e->d_name), estado) || estado.Pai != getpid()) continue;
      std::string linha = FLeArquivo(std::string("/proc/") + e->d_name + "/cmdline");
      std::replace(linha.begin(), linha.end(), '\0', ' ');
      for (const std::string& p : procurados_)
        if (linha.find(p) != std::string::npos) {
          std::lock_guard<std::mutex> t(trava_);
          vistos_.insert(linha);
        }
    }
    closedir(proc);
    ++varreduras_;
  }

  std::vector<std::string> procurados_;
  std::atomic<bool> fim_{false};
  std::atomic<int> varreduras_{0};
  mutable std::mutex trava_;
  std::set<std::string> vistos_;
  std::thread fio_;
};

// Makes every start of the instance's server wait `segundos` before the
// server runs (a slow disk, a busy host): the wrapper sleeps before its exec.
void PRetardaInicio(const TInstanciaFirebird& fb, int segundos) {
  const std::string programa = fb.Programa();
  std::string script = FLeArquivo(programa);
  const size_t exec = script.find("FIREBIRD=");
  if (exec == std::string::npos) throw std::runtime_error("no exec line in " + programa);
  script.insert(exec, "sleep " + std::to_string(segundos) + "\n");
  PEscreveArquivo(programa, script);
}

// The starts of the instance's server so far (the wrapper records each one).
size_t FInicios(const TInstanciaFirebird& fb) {
  std::string pids = FLeArquivo(fb.Diretorio() + "run/fbserver.pids");
  return static_cast<size_t>(std::count(pids.begin(), pids.end(), '\n'));
}

// Runs the service thread's loop (ticks on the real clock, announcements)
// until `condicao` holds or `limite` passes.
template <typename F>
bool FBombeiaAte(TLacoMensagens& laco, F condicao, std::chrono::milliseconds limite) {
  const auto fim = Relogio::now() + limite;
  for (;;) {
    laco.ProcessaPendentes();
    if (condicao()) return true;
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace

// A server that needs 5 s to listen after each start, killed after the grace
// period: it is started again once and given its start allowance: it answers
// again, and nothing ends it or starts another meanwhile or after.
TEST(SupervisaoFalhas, InicioLentoMortoVoltaComUmSoInicio) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  PRetardaInicio(a, 5);
  Aplicacao app("PROBETIMEOUT=2\r\n", {{"A", &a, Senha}});
  TLacoMensagens laco;
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PInicializa();
    ASSERT_TRUE(a.AguardaServico(seconds(40))) << app.Log();
    PPassa(g, 60);
    ASSERT_EQ(FInicios(a), 1u);
    const pid_t primeiro = a.Servidores().at(0);

    a.Mata();
    ASSERT_TRUE(FBombeiaAte(laco, [&] { return FInicios(a) == 2; }, seconds(20))) << app.Log();
    ASSERT_TRUE(FBombeiaAte(laco, [&] { return a.PortaAberta(); }, seconds(40))) << app.Log();
    ASSERT_TRUE(a.AguardaServico(seconds(20))) << app.Log();
    // A few ticks more: the server that answers is left alone.
    FBombeiaAte(laco, [] { return false; }, seconds(3));
    EXPECT_EQ(FInicios(a), 2u) << app.Log();
    ASSERT_EQ(a.Servidores().size(), 1u);
    EXPECT_NE(a.Servidores()[0], primeiro);
    EXPECT_EQ(app.Conta("ALERTA", "não responde e será encerrado"), 0u) << app.Log();
    EXPECT_EQ(g.FEstado("A")->Fase(), TEstadoInstancia::TFase::Vigiada);
  }
  EXPECT_TRUE(a.Servidores().empty());
}

// Sentrova out of descriptors: its probes fail on its own side, which says
// nothing about the server. A healthy server is never ended nor started
// again, whatever the ticks; once descriptors are back, the probes attach.
TEST(SupervisaoFalhas, FalhaLocalDaSondaNuncaEncerraOServidor) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' checks open descriptors of their own (a pipe to test an
  // address): without any, they report faults that are not the program's.
  GTEST_SKIP() << "no descriptor left for the sanitizers' runtime";
#endif
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  Aplicacao app("PROBETIMEOUT=1\r\n", {{"A", &a, Senha}});
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PInicializa();
    ASSERT_TRUE(a.AguardaServico(seconds(30))) << app.Log();
    PPassa(g, 61);
    const std::vector<pid_t> antes = a.Servidores();
    ASSERT_EQ(antes.size(), 1u);

    rlimit limite{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limite), 0);
    const rlimit original = limite;
    // Not one descriptor more: the limit is the lowest number free now.
    int livre = 0;
    while (FDescritorAberto(livre)) ++livre;
    limite.rlim_cur = static_cast<rlim_t>(livre);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limite), 0);
    for (int i = 0; i < 5; ++i) {
      g.tmrVerificaTimer();
      g.FAguardaSondas(seconds(30));
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

    EXPECT_EQ(a.Servidores(), antes) << app.Log();
    EXPECT_EQ(g.FServidoresRodando("A"), 1);
    EXPECT_EQ(FInicios(a), 1u);
    EXPECT_EQ(app.Conta("ALERTA", "não responde e será encerrado"), 0u) << app.Log();
    PPassa(g, 2);
    EXPECT_EQ(a.Servidores(), antes);
    EXPECT_EQ(app.Conta("ALERTA", "Erro ao conectar ao banco"), 0u) << app.Log();
  }
}

// One of two instances frozen (SIGSTOP) after the grace period while the
// other is killed: one pass replaces the frozen server (the old one ended,
// never two at once) and starts the killed one again; the next pass starts
// nothing.
TEST(SupervisaoFalhas, CongeladaESubstituidaEMortaVoltaSemDobrar) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha), b(Senha);
  Aplicacao app("PROBETIMEOUT=1\r\n", {{"A", &a, Senha}, {"B", &b, Senha}});
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    pid_t congelado = 0, morto = 0;
    ASSERT_NO_FATAL_FAILURE(PHabilitaAmbas(g, app, a, b, congelado, morto));

    ASSERT_EQ(kill(congelado, SIGSTOP), 0);
    b.Mata();
    Relogio::time_point inicio = Relogio::now();
    PPassa(g, 1);
    // One attempt at the frozen one (its deadline ends the probe), ten quick
    // ones at the closed port.
    EXPECT_LT(Relogio::now() - inicio, seconds(1) + kFolgaPrazo);
    EXPECT_TRUE(FEsperaAte([&] { return !FVivo(congelado); }, seconds(5))) << "the frozen server was not ended";
    ASSERT_TRUE(a.AguardaServico(seconds(30))) << app.Log();
    ASSERT_TRUE(b.AguardaServico(seconds(30))) << app.Log();
    std::vector<pid_t> servidoresA = a.Servidores(), servidoresB = b.Servidores();
    ASSERT_EQ(servidoresA.size(), 1u);
    ASSERT_EQ(servidoresB.size(), 1u);
    EXPECT_NE(servidoresA[0], congelado);
    EXPECT_NE(servidoresB[0], morto);
    EXPECT_EQ(app.Conta("ALERTA", "O servidor da instância \"A\" (processo " + std::to_string(congelado) +
                                      ") não responde e será encerrado."),
              1u);
    EXPECT_EQ(app.Conta("ALERTA", "O servidor da instância \"B\""), 0u) << "B's server was already gone";

    PPassa(g, 1);
    EXPECT_EQ(a.Servidores(), servidoresA);
    EXPECT_EQ(b.Servidores(), servidoresB);
    EXPECT_EQ(g.FServidoresRodando(), 2);
  }
  // The teardown stopped both through Parvex.
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(b.Servidores().empty());
  EXPECT_EQ(app.Conta("ALERTA", "não terminou"), 0u) << app.Log();
}

// A wrong password in Sentrova.ini for a live server: its refusal ends the
// start allowance, and every tick after ends its probe at the first refusal
// and starts nothing; the status collection
// answers; the stop, which Parvex cannot make, still ends the server after
// the bound.
TEST(SupervisaoFalhas, SenhaErradaNaoIniciaOutroServidorEAParadaOEncerra) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  Aplicacao app("PROBETIMEOUT=2\r\nSTOPTIMEOUT=2\r\n", {{"A", &a, "outra-senha"}});
  auto g = std::make_unique<TDmGerenciadorFireBird>(app.Diretorio());
  g->PInicializa();
  ASSERT_TRUE(a.AguardaServico(seconds(30)));
  std::vector<pid_t> servidores = a.Servidores();
  ASSERT_EQ(servidores.size(), 1u);
  PPassa(*g, 4);  // a quiet attempt, then three judged probes
  EXPECT_EQ(a.Servidores(), servidores);
  EXPECT_EQ(g->FServidoresRodando("A"), 1);
  EXPECT_EQ(g->FFalhasDeAnexacao("A"), 4u) << "one refused attempt per probe";
  EXPECT_EQ(app.Conta("ALERTA", "Erro ao conectar ao banco"), 1u) << "the refusal in full once, its repeats counted";
  {
    std::lock_guard<std::recursive_mutex> trava(g->Trava());
    TInformacoesBancoArray registros = g->FDadosCampos();
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_FALSE(registros[0]->Ativo);
  }

  Relogio::time_point parada = Relogio::now();
  g.reset();
  EXPECT_GE(Relogio::now() - parada, seconds(2));
  // The bound, then up to 5 s for SIGTERM to end it.
  EXPECT_LT(Relogio::now() - parada, seconds(2 + 5) + kFolgaPrazo);
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(a.AguardaPortaFechada(seconds(5)));
  EXPECT_EQ(app.Conta("ALERTA", "O servidor da instância \"A\" (processo " + std::to_string(servidores[0]) +
                                    ") não terminou em 2 s e será encerrado."),
            1u)
      << app.Log();
}

// Passwords with a blank, a double quote, a single quote, a backslash and a
// trailing backslash: each instance is stopped by the teardown through
// Parvex (no server is left for the bound to end), and no process's command
// line ever shows a password meanwhile.
TEST(SupervisaoFalhas, SenhasComAspasEBarrasParamCadaInstancia) {
  const std::vector<std::string> senhas = {"com branco", "com\"aspas", "com'apostrofo", "com\\barra", "no fim\\",
                                           "\\\" ' \\\\"};
  std::vector<std::unique_ptr<TInstanciaFirebird>> instancias;
  std::vector<TInstanciaIni> ini;
  for (size_t i = 0; i < senhas.size(); ++i) {
    instancias.push_back(std::make_unique<TInstanciaFirebird>(senhas[i]));
    ini.push_back({"S" + std::to_string(i), instancias.back().get(), senhas[i]});
  }
  Aplicacao app("STOPTIMEOUT=20\r\n", ini);
  std::unique_ptr<TVarredorCmdline> varredor;
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PInicializa();
    for (auto& fb : instancias) ASSERT_TRUE(fb->AguardaServico(seconds(30))) << fb->Senha();
    varredor = std::make_unique<TVarredorCmdline>(senhas);
  }
  varredor->Para();
  for (auto& fb : instancias) {
    EXPECT_TRUE(fb->Servidores().empty()) << fb->Senha();
    EXPECT_FALSE(fb->PortaAberta()) << fb->Senha();
  }
  EXPECT_EQ(app.Conta("ALERTA", ""), 0u) << app.Log();
  for (const std::string& s : senhas) {
    EXPECT_THAT(varredor->Vistos(s), testing::IsEmpty());
    EXPECT_THAT(app.Log(), Not(HasSubstr(s)));
  }
  EXPECT_EQ(app.Conta("DEBUG", " SYSDBA ****"), senhas.size());
}

// A /proc/*/cmdline scanner during a stop sees Parvex's command line (kept
// waiting by a frozen server) but never the password in it.
TEST(SupervisaoFalhas, VarreduraDoProcDuranteAParadaNaoVeASenha) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha), b(Senha);
  Aplicacao app("PROBETIMEOUT=2\r\nSTOPTIMEOUT=1\r\n", {{"A", &a, Senha}, {"B", &b, Senha}});
  std::unique_ptr<TVarredorCmdline> scanner;
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PInicializa();
    // (the fixture's own checks put the password on fbsvcmgr's command line)
    ASSERT_TRUE(a.AguardaServico(seconds(30)));
    ASSERT_TRUE(b.AguardaServico(seconds(30)));
    ASSERT_EQ(kill(a.Servidores().at(0), SIGSTOP), 0);
    scanner = std::make_unique<TVarredorCmdline>(std::vector<std::string>{Senha, "Parvex"});
  }
  scanner->Para();
  TVarredorCmdline& varredor = *scanner;
  EXPECT_THAT(varredor.Vistos("Parvex " + a.Servidor()), Not(testing::IsEmpty()))
      << "the scanner never saw the Parvex run that waits for the frozen server (" << varredor.Varreduras()
      << " scans)";
  EXPECT_THAT(varredor.Vistos(Senha), testing::IsEmpty());
  // The frozen one was ended after the bound, the other stopped by Parvex.
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(b.Servidores().empty());
  EXPECT_EQ(app.Conta("ALERTA", "O servidor da instância \"A\""), 1u) << app.Log();
  EXPECT_EQ(app.Conta("ALERTA", "O servidor da instância \"B\""), 0u) << app.Log();
  // Each Parvex run is told once; A's, kept waiting by the frozen server,
  // was ended at the bound.
  EXPECT_EQ(app.Conta("", "Evento parvex da instância \"B\""), 1u) << app.Log();
  const std::vector<std::string> alertas = app.Mensagens("ALERTA");
  EXPECT_EQ(std::count_if(alertas.begin(), alertas.end(),
                          [](const std::string& m) {
                            return m.rfind("Evento parvex da instância \"A\"", 0) == 0 &&
                                   m.find("): terminou pelo sinal 9 (SIGKILL)") != std::string::npos;
                          }),
            1)
      << app.Log();
}

// A server started again by a pass right before the stop (not yet bound, so
// Parvex may not reach it) is still gone when the stop ends.
TEST(SupervisaoFalhas, ReinicioLogoAntesDaParadaNaoDeixaServidor) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  Aplicacao app("STOPTIMEOUT=2\r\n", {{"A", &a, Senha}});
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PInicializa();
    ASSERT_TRUE(a.AguardaServico(seconds(30)));
    PPassa(g, 60);
    a.Mata();
    ASSERT_TRUE(FEsperaAte([&] { return g.FServidoresRodando("A") == 0; }));
    PPassa(g, 1);  // its end's check starts A again
    ASSERT_EQ(g.FServidoresRodando("A"), 1);
  }
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(a.AguardaPortaFechada(seconds(5)));
}

// ---- The service program itself -----------------------------------------

// A second copy beside a running one, on the same instance (from another
// directory) or in the same directory, fails its start at once, starts no
// server and runs no Parvex: the first copy's server keeps running and
// answering. The first copy then stops it as usual.
TEST(SupervisaoFalhasServico, SegundaCopiaFalhaENaoTocaNoServidorDaPrimeira) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  AplicacaoServico primeira(FSecaoInstancia("A", a, Senha));
  TProcessoFilho sentrova({primeira.Programa()}, primeira.Diretorio());
  ASSERT_TRUE(a.AguardaServico(seconds(30))) << sentrova.Erros() << primeira.Log();
  ASSERT_TRUE(FEsperaAte([&] { return primeira.Log().find("Serviço inicializado.") != std::string::npos; }));
  std::vector<pid_t> servidores = a.Servidores();
  ASSERT_EQ(servidores.size(), 1u);

  AplicacaoServico outra(FSecaoInstancia("Outra", a, Senha));
  struct Caso { std::string programa, diretorio, mensagem; };
  const Caso casos[] = {
      {outra.Programa(), outra.Diretorio(), "O PATH \"" + a.Diretorio() + "\" da instância \"Outra\""},
      {primeira.Programa(), primeira.Diretorio(), "O diretório \"" + primeira.Diretorio() + "\""},
  };
  for (const Caso& c : casos) {
    std::string erros;
    Relogio::time_point inicio = Relogio::now();
    EXPECT_NE(FExecutaAteOFim({c.programa}, c.diretorio, nullptr, &erros, seconds(30)), 0) << c.diretorio;
    EXPECT_LT(Relogio::now() - inicio, seconds(10));
    EXPECT_THAT(erros, HasSubstr(c.mensagem + " já é supervisionado por outro Sentrova em execução.")) << erros;
  }
  EXPECT_THAT(outra.Log(), Not(HasSubstr("Parvex")));
  EXPECT_THAT(outra.Log(), HasSubstr("já é supervisionado por outro Sentrova em execução."));
  EXPECT_THAT(primeira.Log(), Not(HasSubstr("Parvex")));
  EXPECT_EQ(a.Servidores(), servidores);
  EXPECT_TRUE(a.AguardaServico(seconds(5)));
  EXPECT_TRUE(sentrova.Rodando());

  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(30)), 0) << sentrova.Erros();
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_THAT(primeira.Log(), HasSubstr("Parvex\" " + a.Servidor() + " SYSDBA ****"));
}

// A PORT that is not a whole number from 1 to 65535 fails the start with a
// message naming the section and quoting the value; nothing is started and
// no Parvex runs.
TEST(SupervisaoFalhasServico, PortaInvalidaFalhaOInicioSemIniciarNada) {
  for (const std::string porta : {"", "abc", "0", "65536", "3050 -x"}) {
    TDiretorioTemporario fb;
    std::filesystem::create_directory(fb / "bin");
    PEscreveArquivo(fb / "bin/fbserver", "#!/bin/sh\ntouch '" + fb / "iniciado" + "'\n");
    std::filesystem::permissions(fb / "bin/fbserver", std::filesystem::perms::owner_all);
    AplicacaoServico app("[FB_A]\r\nPATH=" + fb.Caminho() + "\r\nURL=127.0.0.1\r\nPORT=" + porta +
                         "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString("x") +
                         "\r\n");
    std::string erros;
    EXPECT_NE(FExecutaAteOFim({app.Programa()}, app.Diretorio(), nullptr, &erros, seconds(30)), 0) << porta;
    std::string mensagem = "Configuração inválida na seção \"FB_A\": PORT \"" + porta + "\"";
    EXPECT_THAT(erros, HasSubstr(mensagem)) << porta;
    EXPECT_THAT(app.Log(), HasSubstr(mensagem)) << porta;
    EXPECT_THAT(app.Log(), Not(HasSubstr("Parvex"))) << porta;
    EXPECT_FALSE(fb.Existe("iniciado")) << porta;
  }
}

// A server program that is missing gets an ALERTA naming the instance and
// the reason; the service runs on.
TEST(SupervisaoFalhasServico, ServidorAusenteDaAlerta) {
  TDiretorioTemporario fb;
  TPortaReservada porta;
  AplicacaoServico app("[FB_Sem]\r\nPATH=" + fb.Caminho() + "\r\nURL=127.0.0.1\r\nPORT=" + porta.Texto() +
                       "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString("x") +
                       "\r\n");
  TProcessoFilho sentrova({app.Programa()}, app.Diretorio());
  const std::string alerta = "Não foi possível iniciar o servidor da instância \"Sem\": " + fb.Caminho() +
                             "bin/fbserver: " + std::strerror(ENOENT);
  EXPECT_TRUE(FEsperaAte([&] { return app.Log().find("Serviço inicializado.") != std::string::npos; }))
      << sentrova.Erros();
  EXPECT_THAT(app.Log(), HasSubstr(alerta));
  EXPECT_TRUE(sentrova.Rodando());
  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(30)), 0) << sentrova.Erros();
}

// A real server killed after the grace period answers again at once: its
// end starts the check, while the watchdog's ticks never come (the loop's
// clock only moves when the test moves it), and while another thread holds
// the supervisor's lock throughout, as back-to-back status collections do.
TEST(SupervisaoFalhas, MorteDoServidorIniciaAVerificacaoNaHora) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  Aplicacao app("PROBETIMEOUT=2\r\n", {{"A", &a, Senha}});
  TLacoMensagens laco([] { return TLacoMensagens::Instante{}; });
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PInicializa();
    ASSERT_TRUE(a.AguardaServico(seconds(30)));
    PPassa(g, 60);
    std::vector<pid_t> antes = a.Servidores();
    ASSERT_EQ(antes.size(), 1u);
    std::atomic<bool> fim{false}, travado{false};
    std::thread coleta([&] {
      std::lock_guard<std::recursive_mutex> trava(g.Trava());
      travado = true;
      while (!fim) std::this_thread::sleep_for(milliseconds(5));
    });
    while (!travado) std::this_thread::sleep_for(milliseconds(1));
    a.Mata();
    bool respondeu = false;
    std::thread sonda([&] {
      respondeu = a.AguardaServico(seconds(30));
      fim = true;
    });
    while (!fim) {
      laco.ProcessaPendentes();
      std::this_thread::sleep_for(milliseconds(5));
    }
    sonda.join();
    coleta.join();
    // Answering at all is the proof: no tick came, and the lock was held.
    ASSERT_TRUE(respondeu) << app.Log();
    std::vector<pid_t> depois = a.Servidores();
    ASSERT_EQ(depois.size(), 1u);
    EXPECT_NE(depois[0], antes[0]);
    EXPECT_EQ(g.FFalhasDeAnexacao("A"), 10u) << "one check, as a pass makes it";
    EXPECT_EQ(app.Conta("ALERTA", "Erro ao conectar ao banco"), 1u) << "the first in full, the repeats counted";
  }
  EXPECT_TRUE(a.Servidores().empty());
}

// A frozen while B is killed: the tick returns at once, A's probe waits on
// its worker up to the deadline, and meanwhile B's end is checked and B is
// started again and answers before A's probe gives up; A is then replaced.
// The status page meanwhile answers within one deadline. The deadline leaves
// a loaded machine room for B's whole check and start.
TEST(SupervisaoFalhas, MortaVoltaEnquantoASondaDaCongeladaEspera) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha), b(Senha);
  const seconds prazo(15);
  Aplicacao app("PROBETIMEOUT=" + std::to_string(prazo.count()) + "\r\n", {{"A", &a, Senha}, {"B", &b, Senha}});
  TLacoMensagens laco;
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    pid_t congelado = 0, morto = 0;
    ASSERT_NO_FATAL_FAILURE(PHabilitaAmbas(g, app, a, b, congelado, morto));

    ASSERT_EQ(kill(congelado, SIGSTOP), 0);
    std::atomic<bool> fimAssassino{false};
    bool bRespondeu = false, bAntesDeA = false;
    std::thread assassino([&] {
      // Meant to land while A's probe waits for the frozen server; B's end
      // met before the pass, or by its own probe, is checked the same way.
      std::this_thread::sleep_for(milliseconds(700));
      b.Mata();
      bRespondeu = FEsperaAte([&] {
                     std::vector<pid_t> s = b.Servidores();
                     return s.size() == 1 && s[0] != morto;
                   }, seconds(20)) &&
                   b.AguardaServico(seconds(20));
      bAntesDeA = FVivo(congelado);
      fimAssassino = true;
    });
    // The status page, collected over and over meanwhile on a thread of its
    // own: each collection answers within PROBETIMEOUT and a little more.
    std::atomic<bool> fimPaginas{false};
    Relogio::duration piorPagina{};
    int paginas = 0;
    std::thread pagina([&] {
      while (!fimPaginas) {
        const Relogio::time_point antes = Relogio::now();
        g.PColetaStatus();
        piorPagina = std::max(piorPagina, Relogio::now() - antes);
        ++paginas;
        std::this_thread::sleep_for(milliseconds(100));
      }
    });
    const Relogio::time_point inicio = Relogio::now();
    g.tmrVerificaTimer();
    EXPECT_LT(Relogio::now() - inicio, prazo) << "the tick waited for a probe";
    // The service thread's loop turns meanwhile.
    while (!fimAssassino) {
      laco.ProcessaPendentes();
      std::this_thread::sleep_for(milliseconds(5));
    }
    assassino.join();
    fimPaginas = true;
    pagina.join();
    EXPECT_GE(paginas, 1);
    EXPECT_LT(piorPagina, prazo + kFolgaPrazo) << "a page waited for more than one deadline";

    ASSERT_TRUE(bRespondeu) << app.Log();
    EXPECT_TRUE(bAntesDeA) << "B was started again only after A's probe gave up\n" << app.Log();

    // A's probe gave up and A was replaced; the check of B started one server, once.
    EXPECT_TRUE(FEsperaAte([&] {
      laco.ProcessaPendentes();
      return !FVivo(congelado);
    }, prazo + kFolgaPrazo)) << "the frozen server was not ended";
    EXPECT_GE(Relogio::now() - inicio, prazo - milliseconds(500)) << "A was judged before its probe's deadline";
    ASSERT_TRUE(a.AguardaServico(seconds(30))) << app.Log();
    EXPECT_EQ(a.Servidores().size(), 1u);
    EXPECT_EQ(b.Servidores().size(), 1u);
    EXPECT_EQ(app.Conta("ALERTA", "O servidor da instância \"A\" (processo " + std::to_string(congelado) +
                                      ") não responde e será encerrado."),
              1u);
    laco.ProcessaPendentes();
    EXPECT_EQ(g.FServidoresRodando(), 2);
  }
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(b.Servidores().empty());
}
