// The Windows build against real Firebird servers under Wine: Sentrova.exe as
// a service of the service control manager starts, shows, replaces, restarts
// and stops Linux Firebird 3 servers of isolated instances, and Parvex.exe
// shuts one down. The client library is the Wine client pair (a builtin
// gds32.dll whose Unix half calls the Linux client) and each instance's
// server program is the launcher bin\fbserver.exe (tests/windows/wine).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/FuncKelo.h"
#include "platform/TextoSistema.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/windows/servico/ControleServico.h"
#include "tests/windows/servico/InstanciaWine.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr auto npos = std::string::npos;

// One instance in Sentrova.ini, with the password written there.
struct TSecao {
  std::string ID;
  const TInstanciaWine* Instancia;
  std::string Senha;
};

class FirebirdWindows : public ::testing::Test {
protected:
  void SetUp() override {
    WSADATA dados;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &dados), 0);
    diretorio_ = dir_.Caminho();
    for (const char* arquivo : {"Sentrova.exe", "Parvex.exe"}) fs::copy_file(FBin(arquivo), diretorio_ + arquivo);
    // The stamped copy beside the programs: Wine takes it for the builtin
    // in WINEDLLPATH, which has its Unix half beside it.
    fs::copy_file(std::string(SENTROVA_FIREBIRD_WINE) + "/gds32.dll", diretorio_ + "gds32.dll");
    programa_ = FBarras(diretorio_ + "Sentrova.exe");
  }
  void TearDown() override {
    // The service ends its servers before the instances go.
    PParaEDesinstala(programa_, seconds(180));
    instancias_.clear();
    WSACleanup();
  }

  TInstanciaWine& NovaInstancia(const std::string& senha) {
    instancias_.push_back(std::make_unique<TInstanciaWine>(senha));
    return *instancias_.back();
  }

  // Writes Sentrova.ini ([CONFIG] holds `config` and the page's port),
  // installs the service and starts it through the service control manager.
  void PIniciaServico(const std::string& config, const std::vector<TSecao>& secoes) {
    porta_ = FPortaLivre();
    std::string ini = "[CONFIG]\r\nMANTAINANCEPORT=" + std::to_string(porta_) + "\r\n" + config;
    for (const TSecao& s : secoes)
      ini += "[FB_" + s.ID + "]\r\nPATH=" + s.Instancia->Diretorio() + "\r\nURL=127.0.0.1\r\nPORT=" +
             s.Instancia->Porta() + "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
             "\r\nPASSWORD=" + FEncriptaString(s.Senha) + "\r\n";
    PEscreveArquivo(diretorio_ + "Sentrova.ini", ini);
    ASSERT_EQ(FExecuta("\"" + programa_ + "\" /INSTALL /SILENT"), 0);
    THandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    THandle servico(OpenServiceA(scm.h, NomeServico, SERVICE_START | SERVICE_QUERY_STATUS));
    ASSERT_NE(servico.h, nullptr);
    ASSERT_TRUE(StartServiceA(servico.h, 0, nullptr));
    ASSERT_EQ(FEsperaEstado(servico.h, SERVICE_START_PENDING).dwCurrentState, DWORD(SERVICE_RUNNING)) << Log();
  }

  // Stops the service through the service control manager and waits until
  // its process has ended.
  void PParaServico() {
    THandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    THandle servico(OpenServiceA(scm.h, NomeServico, SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_NE(servico.h, nullptr);
    HANDLE processo = OpenProcess(SYNCHRONIZE, FALSE, FEstado(servico.h).dwProcessId);
    ASSERT_NE(processo, nullptr);
    SERVICE_STATUS s;
    ASSERT_TRUE(ControlService(servico.h, SERVICE_CONTROL_STOP, &s));
    EXPECT_EQ(FEsperaEstado(servico.h, SERVICE_STOP_PENDING, seconds(180)).dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(WaitForSingleObject(processo, 60000), WAIT_OBJECT_0);
    CloseHandle(processo);
  }

  std::string Log() const { return FLeArquivo(FArquivoLogDeHoje(diretorio_, "Sentrova")); }
  // Entries at `nivel` (any when empty) whose message holds `trecho`
  // (UTF-8, in the log's code page).
  size_t Conta(const std::string& nivel, const std::string& trecho) const {
    const std::string procurado = FTextoSistema(trecho);
    size_t n = 0;
    for (const TEntradaLog& e : FLeEntradasLog(Log()))
      if ((nivel.empty() || e.nivel == nivel) && e.mensagem.find(procurado) != npos) ++n;
    return n;
  }
  // Waits until Conta(nivel, trecho) reaches `minimo`; false after `limite`.
  bool AguardaLog(const std::string& nivel, const std::string& trecho, size_t minimo, seconds limite) const {
    auto fim = std::chrono::steady_clock::now() + limite;
    while (Conta(nivel, trecho) < minimo) {
      if (std::chrono::steady_clock::now() >= fim) return false;
      Sleep(200);
    }
    return true;
  }

  std::vector<std::unique_ptr<TInstanciaWine>> instancias_;
  TDiretorioTemporario dir_;
  std::string diretorio_;
  std::string programa_;
  int porta_ = 0;
};

}  // namespace

// Started through the service control manager, Sentrova starts the server
// (through its launcher), the page shows it answering with its version; the
// stop runs Parvex with the password on its standard input and the server
// ends by itself, well before the stop bound would end it.
TEST_F(FirebirdWindows, IniciaOServidorMostraNaPaginaEOParaPeloParvex) {
  TInstanciaWine& a = NovaInstancia("chave-Wine-1");
  ASSERT_NO_FATAL_FAILURE(PIniciaServico("STOPTIMEOUT=120\r\n", {{"A", &a, a.Senha()}}));
  ASSERT_TRUE(a.AguardaServico(seconds(60))) << Log();
  std::vector<long> servidores = a.Servidores();
  ASSERT_EQ(servidores.size(), 1u);
  std::string versao = a.VersaoServidor();
  ASSERT_NE(versao, "");

  std::string pagina = FPedeStatus(porta_);
  EXPECT_EQ(pagina.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << pagina;
  EXPECT_NE(pagina.find("<tr><td>A</td><td>127.0.0.1</td><td>" + a.Porta() + "</td><td>S</td>"), npos) << pagina;
  EXPECT_NE(pagina.find("<tr><th>Servidor A, " + versao + ", 127.0.0.1/" + a.Porta() + "</th></tr>"), npos)
      << pagina;

  ASSERT_NO_FATAL_FAILURE(PParaServico());
  EXPECT_TRUE(a.AguardaFim(servidores, seconds(10)));
  EXPECT_EQ(a.VersaoServidor(), "");
  EXPECT_EQ(Conta("", "Parvex\" 127.0.0.1/" + a.Porta() + " SYSDBA ****"), 1u) << Log();
  EXPECT_EQ(Log().find(a.Senha()), npos) << "the password was logged";
  EXPECT_EQ(Conta("ALERTA", ""), 0u) << Log();
  std::vector<std::string> mensagens = FMensagensLog(Log());
  ASSERT_FALSE(mensagens.empty());
  EXPECT_EQ(mensagens.back(), "**** Log finalizado ****");
}

// Three instances: after the grace period, the frozen server (SIGSTOP) is
// ended and replaced, the killed one is started again (and again when it is
// killed once more), and the one whose
// password in Sentrova.ini is wrong refuses the login, is reported and left
// running. The stop ends the first two through Parvex; Parvex cannot stop
// the third, which is reported and ended at the stop bound.
TEST_F(FirebirdWindows, CongeladoESubstituidoMortoVoltaERecusadoFicaAteOLimiteDaParada) {
  TInstanciaWine& c = NovaInstancia("chave-Wine-2");
  TInstanciaWine& m = NovaInstancia("chave-Wine-3");
  TInstanciaWine& r = NovaInstancia("chave-Wine-4");
  ASSERT_NO_FATAL_FAILURE(PIniciaServico("PROBETIMEOUT=2\r\nSTOPTIMEOUT=5\r\n",
                                         {{"C", &c, c.Senha()}, {"M", &m, m.Senha()}, {"R", &r, "outra-senha"}}));
  for (const TInstanciaWine* i : {&c, &m, &r}) ASSERT_TRUE(i->AguardaServico(seconds(60))) << Log();
  std::vector<long> congelado = c.Servidores(), morto = m.Servidores(), recusado = r.Servidores();
  ASSERT_EQ(congelado.size(), 1u);
  ASSERT_EQ(morto.size(), 1u);
  ASSERT_EQ(recusado.size(), 1u);
  ASSERT_TRUE(c.Sinaliza(congelado[0], "STOP"));
  ASSERT_TRUE(m.Sinaliza(morto[0], "KILL"));

  // The grace period is 60 ticks of a second; the first pass comes after it.
  EXPECT_TRUE(c.AguardaFim(congelado, seconds(240))) << "the frozen server was not ended\n" << Log();
  EXPECT_TRUE(c.AguardaServico(seconds(60))) << Log();
  EXPECT_TRUE(m.AguardaServico(seconds(60))) << Log();
  std::vector<long> novoC = c.Servidores(), novoM = m.Servidores();
  ASSERT_EQ(novoC.size(), 1u) << "never two servers at once";
  ASSERT_EQ(novoM.size(), 1u);
  EXPECT_NE(novoC, congelado);
  EXPECT_NE(novoM, morto);
  EXPECT_EQ(Conta("ALERTA", "O servidor da instância \"C\""), 1u) << Log();
  EXPECT_EQ(Conta("ALERTA", "não responde e será encerrado."), 1u) << Log();

  // Killed again, now that the watchdog runs: the launcher's end is seen and
  // the server started again.
  ASSERT_TRUE(m.Sinaliza(novoM[0], "KILL"));
  EXPECT_TRUE(m.AguardaFim(novoM, seconds(10)));
  EXPECT_TRUE(m.AguardaServico(seconds(60))) << Log();
  std::vector<long> terceiroM = m.Servidores();
  ASSERT_EQ(terceiroM.size(), 1u);
  EXPECT_NE(terceiroM, novoM);

  ASSERT_TRUE(AguardaLog("ALERTA", "Erro ao conectar ao banco", 1, seconds(60))) << Log();
  EXPECT_EQ(r.Servidores(), recusado);
  EXPECT_NE(r.VersaoServidor(), "");
  EXPECT_EQ(Conta("ALERTA", "O servidor da instância \"R\""), 0u) << Log();

  ASSERT_NO_FATAL_FAILURE(PParaServico());
  EXPECT_TRUE(c.AguardaFim(novoC, seconds(10)));
  EXPECT_TRUE(m.AguardaFim(terceiroM, seconds(10)));
  EXPECT_TRUE(r.AguardaFim(recusado, seconds(10))) << "ending the launcher ends its server";
  EXPECT_EQ(Conta("ALERTA", "não terminou"), 1u) << Log();
  EXPECT_EQ(Conta("ALERTA", "O servidor da instância \"R\" (processo "), 1u) << Log();
  EXPECT_EQ(Conta("ALERTA", "não terminou em 5 s e será encerrado."), 1u) << Log();
}

// A stop while a server is frozen: Parvex cannot reach it, so the stop
// bound ends it (its launcher, and the server with it) and says so; the
// other server stops through Parvex, and the service stops.
TEST_F(FirebirdWindows, ParadaComServidorCongeladoOEncerraNoLimite) {
  TInstanciaWine& a = NovaInstancia("chave-Wine-6");
  TInstanciaWine& c = NovaInstancia("chave-Wine-7");
  ASSERT_NO_FATAL_FAILURE(PIniciaServico("STOPTIMEOUT=2\r\n", {{"A", &a, a.Senha()}, {"C", &c, c.Senha()}}));
  for (const TInstanciaWine* i : {&a, &c}) ASSERT_TRUE(i->AguardaServico(seconds(60))) << Log();
  std::vector<long> servidorA = a.Servidores(), congelado = c.Servidores();
  ASSERT_EQ(servidorA.size(), 1u);
  ASSERT_EQ(congelado.size(), 1u);
  ASSERT_TRUE(c.Sinaliza(congelado[0], "STOP"));

  ASSERT_NO_FATAL_FAILURE(PParaServico());
  EXPECT_TRUE(a.AguardaFim(servidorA, seconds(10)));
  EXPECT_TRUE(c.AguardaFim(congelado, seconds(10))) << "the frozen server outlived the service";
  EXPECT_EQ(Conta("ALERTA", "não terminou"), 1u) << Log();
  EXPECT_EQ(Conta("ALERTA", "O servidor da instância \"C\" (processo "), 1u) << Log();
  std::vector<std::string> mensagens = FMensagensLog(Log());
  ASSERT_FALSE(mensagens.empty());
  EXPECT_EQ(mensagens.back(), "**** Log finalizado ****");
}

// Parvex.exe on its own: against a frozen server it ends at its deadline;
// with a wrong password it prints the server's refusal and the server goes
// on; with the right one (on its standard input) the server shuts down by
// itself, and its launcher ends with it.
TEST_F(FirebirdWindows, ParvexSozinhoDesligaOServidorESenhaErradaODeixaRodando) {
  TInstanciaWine& a = NovaInstancia("chave-Wine-5");
  std::string linha = "\"" + a.Diretorio() + "bin\\fbserver\" -a -p " + a.Porta();
  STARTUPINFOA inicio{};
  inicio.cb = sizeof inicio;
  PROCESS_INFORMATION lancador{};
  ASSERT_TRUE(CreateProcessA(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio,
                             &lancador));
  CloseHandle(lancador.hThread);
  struct TFecha {
    HANDLE h;
    ~TFecha() {
      TerminateProcess(h, 1);
      CloseHandle(h);
    }
  } fecha{lancador.hProcess};
  ASSERT_TRUE(a.AguardaServico(seconds(60)));
  std::vector<long> servidores = a.Servidores();
  ASSERT_EQ(servidores.size(), 1u);

  std::string parvex = "\"" + FBarras(diretorio_ + "Parvex.exe") + "\" " + a.Servidor() + " SYSDBA -";
  // Frozen, the server cannot answer: Parvex gives up after its deadline
  // (3 s; the bound leaves room for Wine to start it) and says why.
  ASSERT_TRUE(a.Sinaliza(servidores[0], "STOP"));
  auto antes = std::chrono::steady_clock::now();
  TSaidaPrograma congelado = FExecutaComEntrada(parvex, a.Senha() + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - antes, seconds(30));
  EXPECT_EQ(congelado.Codigo, 0);
  EXPECT_NE(congelado.Saida, "");
  ASSERT_TRUE(a.Sinaliza(servidores[0], "CONT"));
  ASSERT_TRUE(a.AguardaServico(seconds(60)));

  TSaidaPrograma errada = FExecutaComEntrada(parvex, "outra-senha\n");
  EXPECT_EQ(errada.Codigo, 0);
  EXPECT_NE(errada.Saida.find("user name and password are not defined"), npos) << errada.Saida;
  EXPECT_EQ(a.Servidores(), servidores);
  EXPECT_NE(a.VersaoServidor(), "");
  EXPECT_EQ(WaitForSingleObject(lancador.hProcess, 0), DWORD(WAIT_TIMEOUT));

  TSaidaPrograma certa = FExecutaComEntrada(parvex, a.Senha() + "\n");
  EXPECT_EQ(certa.Codigo, 0) << certa.Saida;
  EXPECT_EQ(WaitForSingleObject(lancador.hProcess, 60000), WAIT_OBJECT_0) << "the server did not end";
  EXPECT_TRUE(a.AguardaFim(servidores, seconds(10)));
}
