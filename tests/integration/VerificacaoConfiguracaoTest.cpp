// The real Sentrova program told a configuration mistake or an unknown
// switch: `/CHECK` on broken files (what it prints, its exit status, and
// that it starts nothing), the usage instead of the service for any switch
// it does not know, the unknown names logged at start and at every enable,
// and what it says in the foreground on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/FuncKelo.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::seconds;

namespace {
// A Sentrova of its own, and an instance directory whose server program only
// marks that it was started.
class TAplicacao {
public:
  // Builds the instance before any test writes an ini: Sentrova gets a copy in a directory of its
  // own, where Sentrova.ini and the log are also looked for, so one test's files can't reach
  // another's.
  TAplicacao() {
    sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho());
    std::filesystem::create_directory(instancia_ / "bin");
    // The script leaves the file "iniciado" beside bin, which ServidorIniciado() looks for, then
    // becomes sleep through exec, so the process that was started stays up for 30 seconds as a
    // server would.
    instancia_.Escreve("bin/fbserver", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../iniciado\"\nexec sleep 30\n");
    // The script needs the execute bit to be started at all; without it a missing "iniciado" would
    // prove nothing.
    std::filesystem::permissions(instancia_ / "bin/fbserver", std::filesystem::perms::owner_all);
  }
  const std::string& Programa() const { return sentrova_; }
  const std::string& Diretorio() const { return dir_.Caminho(); }
  const std::string& Instancia() const { return instancia_.Caminho(); }
  std::string Pagina() const { return pagina_.Texto(); }
  void Escreve(const std::string& ini) const { dir_.Escreve("Sentrova.ini", ini); }
  std::string Log() const { return FLeArquivo(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")); }
  bool LogExiste() const { return std::filesystem::exists(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")); }
  bool ServidorIniciado() const { return instancia_.Existe("iniciado"); }
  int PortaPagina() const { return pagina_.Numero(); }
  // An instance section on the marking server, with SYSDBA / masterkey.
  std::string Secao(const std::string& nome, const std::string& porta) const {
    // Sections made this way share one PATH, so a file with two of them is refused; a test that
    // wants two valid instances passes a different path.
    return Secao(nome, porta, Instancia());
  }
  std::string Secao(const std::string& nome, const std::string& porta, const std::string& caminho) const {
    // User and password go through FEncriptaString, the form in which the ini holds credentials.
    // PORT is text, so that a test can write a value such as "70000".
    return "[" + nome + "]\r\nPATH=" + caminho + "\r\nURL=127.0.0.1\r\nPORT=" + porta +
           "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString("masterkey") + "\r\n";
  }
  // [CONFIG] with the page on this test's port, on loopback.
  std::string Config(const std::string& mais = std::string()) const {
    // The text in `mais` lands inside [CONFIG], after the two fixed keys. It has to end with a
    // line break, or the section header appended next would be glued to its last key.
    return "[CONFIG]\r\nMANTAINANCEPORT=" + pagina_.Texto() + "\r\nMANTAINANCEBIND=127.0.0.1\r\n" + mais;
  }

private:
  TDiretorioTemporario dir_;
  TDiretorioTemporario instancia_;
  TPortaReservada pagina_;
  std::string sentrova_;
};
}  // namespace

// Each case writes its own ini, runs the program with /CHECK to its end and looks for the expected
// lines in the output, then for traces of a service or server that should not be there.
TEST(VerificacaoConfiguracao, CheckDizOQueSupervisionariaECadaProblemaSemIniciarNada) {
  struct Caso {
    std::string nome;
    std::function<std::string(const TAplicacao&)> ini;  // none: no file
    // Alerts alone leave it at 0, as with the four of the misspelt names; a single error makes it
    // 1.
    int status;
    std::vector<std::string> linhas;  // each a whole line of the output
  };
  // Paths and the page's port are known only once a TAplicacao exists, so the expected lines carry
  // the marks @INI@, @INSTANCIA@ and @PAGINA@, which the loop below replaces.
  const std::vector<Caso> casos = {
      {"two instances, nothing wrong",
       [](const TAplicacao& a) {
         // The second section has its prefix in lower case and is still reported as instance Dois.
         // Its PATH is written without a final slash and printed with one, and nothing creates
         // that directory, yet no alert is expected.
         return a.Config() + a.Secao("FB_Um", "3051") + a.Secao("fb_Dois", "3052", a.Instancia() + "dois");
       },
       0,
       {"Instância Um: 127.0.0.1:3051, PATH @INSTANCIA@", "Instância Dois: 127.0.0.1:3052, PATH @INSTANCIA@dois/",
        "Página de status: 127.0.0.1:@PAGINA@", "Comando de alerta: nenhum.", "Controle de acesso da página: desligado.",
        "Reinicialização da máquina: nenhuma.", "0 erro(s), 0 alerta(s)."}},
      {"access control of the page, the secret never shown",
       [](const TAplicacao& a) {
         // Both values are set and encrypted, so the output may say that access control is on but
         // must show neither of them; the loop looks for the password in both its forms.
         return a.Config("MANTAINANCEUSER=" + FEncriptaString("operador") + "\r\nMANTAINANCEPASSWORD=" +
                         FEncriptaString("Segredo-da-pagina") + "\r\n");
       },
       0,
       {"Controle de acesso da página: ligado (usuário e senha de MANTAINANCEUSER e MANTAINANCEPASSWORD).",
        "0 erro(s), 0 alerta(s)."}},
      {"a page password without its user",
       [](const TAplicacao& a) {
         return a.Config("MANTAINANCEPASSWORD=" + FEncriptaString("Segredo-da-pagina") + "\r\n");
       },
       1,
       {"ERRO: Configuração inválida na seção \"CONFIG\": MANTAINANCEUSER e MANTAINANCEPASSWORD vão juntos: "
        "defina os dois ou nenhum"}},
      {"a page user that Basic authentication cannot carry",
       [](const TAplicacao& a) {
         // Basic authentication joins user and password with a colon, so "ope:rador" would be read
         // back as user "ope" with the rest in the password.
         return a.Config("MANTAINANCEUSER=" + FEncriptaString("ope:rador") + "\r\nMANTAINANCEPASSWORD=" +
                         FEncriptaString("Segredo-da-pagina") + "\r\n");
       },
       1,
       {"ERRO: Configuração inválida na seção \"CONFIG\": MANTAINANCEUSER tem ':', que a autenticação HTTP Basic "
        "não aceita num usuário"}},
      {"no file", nullptr, 0,
       {"ALERTA: \"@INI@\" não existe: o Sentrova usa os padrões e não supervisiona nada",
        "Nenhuma instância ([FB_<ID>]).", "0 erro(s), 1 alerta(s)."}},
      {"misspelt names",
       [](const TAplicacao& a) {
         // The port 1 under [CONFG] is ignored with its section and draws no alert of its own: one
         // for the section, one for each of the two keys in [CONFIG] and one for [FB-Principal]
         // make four. The hyphen keeps that last section from being an instance, hence none is
         // listed.
         return "[CONFG]\r\nMANTAINANCEPORT=1\r\n" + a.Config("MAINTENANCEPORT=2\r\nTIME=04:30\r\n") +
                a.Secao("FB-Principal", "3051");
       },
       0,
       {"Nenhuma instância ([FB_<ID>]).",
        "ALERTA: Seção [CONFG] de \"@INI@\" desconhecida: ignorada com suas chaves; seria [CONFIG]?",
        "ALERTA: Chave MAINTENANCEPORT da seção [CONFIG] de \"@INI@\" desconhecida: ignorada; seria "
        "MANTAINANCEPORT?",
        "ALERTA: Chave TIME da seção [CONFIG] de \"@INI@\" desconhecida: ignorada; seria [RESTART] TIME?",
        "ALERTA: Seção [FB-Principal] de \"@INI@\" desconhecida: ignorada com suas chaves; seria "
        "[FB_Principal]?",
        "0 erro(s), 4 alerta(s)."}},
      {"an instance's port out of range",
       [](const TAplicacao& a) { return a.Config() + a.Secao("FB_A", "70000"); }, 1,
       {"ERRO: Configuração inválida na seção \"FB_A\": PORT \"70000\" não é um número inteiro de 1 a 65535",
        "1 erro(s), 0 alerta(s): o Sentrova não iniciaria com este arquivo."}},
      {"a misspelt PORT leaves the instance without one",
       [](const TAplicacao& a) {
         // Written by hand because Secao() always puts a PORT. The misspelling gives two messages:
         // an alert for the unknown PROT and an error for the PORT that is then empty, and the
         // error decides the status.
         return a.Config() + "[FB_A]\r\nPATH=" + a.Instancia() + "\r\nURL=127.0.0.1\r\nPROT=3051\r\n";
       },
       1,
       {"ALERTA: Chave PROT da seção [FB_A] de \"@INI@\" desconhecida: ignorada; seria PORT?",
        "ERRO: Configuração inválida na seção \"FB_A\": PORT \"\" não é um número inteiro de 1 a 65535"}},
      {"two instances on one PATH",
       [](const TAplicacao& a) { return a.Config() + a.Secao("FB_Um", "3051") + a.Secao("FB_Dois", "3052"); }, 1,
       {"ERRO: Configuração inválida: as seções \"FB_Um\" e \"FB_Dois\" têm o mesmo PATH \"@INSTANCIA@\""}},
      {"the page's port", [](const TAplicacao&) { return std::string("[CONFIG]\r\nMANTAINANCEPORT=0\r\n"); }, 1,
       {"Página de status: 0.0.0.0:0",
        "ERRO: [CONFIG] MANTAINANCEPORT: '0' não é uma porta TCP válida (1 a 65535)"}},
      {"the page's address",
       [](const TAplicacao& a) { return "[CONFIG]\r\nMANTAINANCEPORT=" + a.Pagina() + "\r\nMANTAINANCEBIND=1.2.3\r\n"; },
       1, {"ERRO: [CONFIG] MANTAINANCEBIND: '1.2.3' não é um endereço IPv4 válido"}},
      {"the restart time, with another error",
       [](const TAplicacao& a) { return a.Config("STOPTIMEOUT=0\r\n") + "[RESTART]\r\nTIME=25:00\r\n"; }, 1,
       {"Reinicialização da máquina: diária, às 25:00.",
        "ERRO: Configuração inválida na seção \"CONFIG\": STOPTIMEOUT \"0\" não é um número inteiro positivo de "
        "segundos",
        "ERRO: [RESTART] TIME: '25:00' não é uma hora válida",
        "2 erro(s), 0 alerta(s): o Sentrova não iniciaria com este arquivo."}},
      {"the credential key", [](const TAplicacao& a) { return a.Config("CREDENTIALKEY=abc\r\n"); }, 1,
       {"ERRO: 'abc' não é uma chave de credenciais válida (seis letras maiúsculas)"}},
      {"an alert command",
       [](const TAplicacao& a) { return a.Config() + "[ALERT]\r\nCOMMAND=/opt/avisa \"a b\" -x\r\nCOOLDOWN=5\r\n"; }, 0,
       {"Comando de alerta: /opt/avisa \"a b\" -x (TIMEOUT 10 s, COOLDOWN 5 s)", "0 erro(s), 0 alerta(s)."}},
      {"the alert command's deadline",
       [](const TAplicacao& a) { return a.Config() + "[ALERT]\r\nCOMMAND=/opt/avisa\r\nTIMEOUT=0\r\n"; }, 1,
       {"ERRO: Configuração inválida na seção \"ALERT\": TIMEOUT \"0\" não é um número inteiro positivo de "
        "segundos"}},
      {"a daily restart", [](const TAplicacao& a) { return a.Config() + "[RESTART]\r\nTIME=04:30\r\n"; }, 0,
       {"Reinicialização da máquina: diária, às 04:30."}},
  };
  // A new TAplicacao for each case means that a log or an "iniciado" file found at the end can
  // come only from that case's run.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TAplicacao app;
    // An empty function, as in the "no file" case, leaves the directory without a Sentrova.ini.
    if (c.ini) app.Escreve(c.ini(app));
    std::string saida, erros;
    EXPECT_EQ(FExecutaAteOFim({app.Programa(), "/CHECK"}, app.Diretorio(), &saida, &erros, seconds(30)), c.status)
        << saida << erros;
    // Configuration errors are part of the report on standard output, so standard error stays
    // empty even when the status is 1.
    EXPECT_EQ(erros, "");
    const std::string ini = app.Diretorio() + "Sentrova.ini";
    EXPECT_THAT(saida, ::testing::StartsWith("Configuração: " + ini + "\n"));
    // Taken by copy, since the marks are replaced in place and the table is const.
    for (std::string linha : c.linhas) {
      // With the instance in /tmp/x/, for example, "PATH @INSTANCIA@dois/" becomes "PATH
      // /tmp/x/dois/". The inner loop repeats the search until no mark is left, so a line may hold
      // the same one twice.
      for (auto [marca, valor] : {std::pair<std::string, std::string>{"@INI@", ini},
                                  {"@INSTANCIA@", app.Instancia()}, {"@PAGINA@", app.Pagina()}})
        for (size_t p; (p = linha.find(marca)) != std::string::npos;) linha.replace(p, marca.size(), valor);
      // The line breaks on both sides demand a whole line, so "0 erro(s), 0 alerta(s)." can't
      // match inside "10 erro(s), 0 alerta(s).". The output's first line has no break before it
      // and is checked by StartsWith above.
      EXPECT_THAT(saida, HasSubstr("\n" + linha + "\n"));
    }
    // Never a credential, and nothing started: no log, no server.
    EXPECT_THAT(saida, Not(HasSubstr("SYSDBA")));
    // The encrypted form is what the ini holds, so this catches a report that echoes the file's
    // lines.
    EXPECT_THAT(saida, Not(HasSubstr(FEncriptaString("masterkey"))));
    EXPECT_THAT(saida, Not(HasSubstr(FEncriptaString("SYSDBA"))));
    EXPECT_THAT(saida, Not(HasSubstr("Segredo-da-pagina")));
    EXPECT_THAT(saida, Not(HasSubstr(FEncriptaString("Segredo-da-pagina"))));
    EXPECT_FALSE(app.LogExiste());
    EXPECT_FALSE(app.ServidorIniciado());
  }
}

// A Sentrova.ini that exists and cannot be read (here a directory) is an
// error; /CHECK says so and ends with 1.
TEST(VerificacaoConfiguracao, CheckArquivoIlegivelEErro) {
  TAplicacao app;
  // A directory of that name exists but can't be read as a file. That separates this case from the
  // missing file, which is only an alert with status 0.
  std::filesystem::create_directory(app.Diretorio() + "Sentrova.ini");
  std::string saida, erros;
  EXPECT_EQ(FExecutaAteOFim({app.Programa(), "-check"}, app.Diretorio(), &saida, &erros, seconds(30)), 1) << erros;
  // The match stops after the colon, leaving the reason that follows it free.
  EXPECT_THAT(saida, HasSubstr("\nERRO: Não foi possível abrir o arquivo \"" + app.Diretorio() + "Sentrova.ini\": "));
  EXPECT_THAT(saida, HasSubstr("\n1 erro(s), 0 alerta(s): o Sentrova não iniciaria com este arquivo.\n"));
  EXPECT_FALSE(app.LogExiste());
}

// The usage for asking and for any switch not understood; the service never
// starts then (its page would open, its server start and the program keep
// running).
TEST(VerificacaoConfiguracao, OpcoesDesconhecidasEAjudaMostramOUsoSemIniciarOServico) {
  struct Caso {
    std::vector<std::string> argumentos;
    int status;
    std::string erro;  // the first line of standard error; empty: usage on standard output
  };
  // Help that was asked for ends with 0 and goes to standard output; a refused command line ends
  // with 2 and goes to standard error after a line naming the cause. In {"/SILENT", "-x"} the
  // blame falls on -x, and the last two cases join switches that are known but exclude each other.
  const std::vector<Caso> casos = {
      {{"/?"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"/HELP"}, 0, ""},
      {{"--install"}, 2, "Sentrova: opção desconhecida: --install"},
      {{"/INSTAL"}, 2, "Sentrova: opção desconhecida: /INSTAL"},
      {{"start"}, 2, "Sentrova: opção desconhecida: start"},
      {{"/SILENT", "-x"}, 2, "Sentrova: opção desconhecida: -x"},
      {{"/CHECK", "/INSTALL"}, 2, "Sentrova: /CHECK não se combina com /INSTALL nem com /UNINSTALL"},
      {{"/STATUS", "/CHECK"}, 2, "Sentrova: /STATUS não se combina com /CHECK, /INSTALL nem /UNINSTALL"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.argumentos.front());
    TAplicacao app;
    // The file is a valid one with an instance, so a service started by mistake would leave a log
    // and the server's mark; with an ini that fails, the checks below would pass for the wrong
    // reason.
    app.Escreve(app.Config() + app.Secao("FB_A", "3051"));
    std::vector<std::string> argv{app.Programa()};
    argv.insert(argv.end(), c.argumentos.begin(), c.argumentos.end());
    std::string saida, erros;
    EXPECT_EQ(FExecutaAteOFim(argv, app.Diretorio(), &saida, &erros, seconds(30)), c.status) << saida << erros;
    // The usage is looked for in the stream the case calls for; the check on `erros` further down
    // then fixes what standard error may hold.
    const std::string& uso = c.erro.empty() ? saida : erros;
    EXPECT_THAT(uso, HasSubstr("Modo de Uso:\n"));
    EXPECT_THAT(uso, HasSubstr("  Sentrova /CHECK "));
    EXPECT_THAT(uso, HasSubstr("  Sentrova /STATUS "));
    if (c.erro.empty())
      EXPECT_EQ(erros, "");
    else
      EXPECT_THAT(erros, ::testing::StartsWith(c.erro + "\nModo de Uso:\n"));
    EXPECT_FALSE(app.LogExiste());
    EXPECT_FALSE(app.ServidorIniciado());
    EXPECT_FALSE(FPortaAberta(app.PortaPagina()));
  }
}

// The service tells each unknown name at ALERTA when it reads Sentrova.ini:
// at start, and again at an enable, which reads the file anew.
TEST(VerificacaoConfiguracao, NomesDesconhecidosNoLogAoIniciarEACadaHabilitacao) {
  TAplicacao app;
  app.Escreve(app.Config("MAXCONECTIONS=5\r\n"));
  TProcessoFilho p({app.Programa()}, app.Diretorio());
  // The count right after this wait is taken once, so it relies on the alerts of the first reading
  // being in the log before this message.
  ASSERT_TRUE(FEsperaAte([&] { return app.Log().find("Serviço inicializado.") != std::string::npos; }, seconds(30)))
      << p.Erros();
  const std::string ini = app.Diretorio() + "Sentrova.ini";
  const std::string conexoes = "Chave MAXCONECTIONS da seção [CONFIG] de \"" + ini +
                               "\" desconhecida: ignorada; seria MAXCONNECTIONS?";
  const std::string secao = "Seção [FB-A] de \"" + ini + "\" desconhecida: ignorada com suas chaves; seria [FB_A]?";
  // Reads the log anew at each call and counts only entries whose whole message matches at level
  // ALERTA, so the same text at another level doesn't count.
  auto fAlertas = [&](const std::string& mensagem) {
    int n = 0;
    for (const TEntradaLog& e : FLeEntradasLog(app.Log()))
      if (e.mensagem == mensagem && e.nivel.find("ALERTA") != std::string::npos) ++n;
    return n;
  };
  EXPECT_EQ(fAlertas(conexoes), 1) << app.Log();

  // The new file drops the misspelt key and brings a misspelt section. One alert for the section
  // and still one for the key then show that the enable read the new content and not the old.
  app.Escreve(app.Config() + app.Secao("FB-A", "3051"));
  // The order matters: SIGUSR2 first, then SIGUSR1, to bring the running service to a new enable.
  ASSERT_EQ(kill(p.Pid(), SIGUSR2), 0);
  ASSERT_EQ(kill(p.Pid(), SIGUSR1), 0);
  ASSERT_TRUE(FEsperaAte([&] { return fAlertas(secao) == 1; }, seconds(30))) << app.Log();
  EXPECT_EQ(fAlertas(conexoes), 1);
  // The section's PATH holds a server that could be started, so the missing mark shows that [FB-A]
  // was ignored as an instance too.
  EXPECT_FALSE(app.ServidorIniciado());
  p.Sinaliza(SIGTERM);
  EXPECT_EQ(p.EsperaFim(), 0) << p.Erros();
  EXPECT_TRUE(FLinhasPartidas(app.Log()).empty());
}

namespace {
// Sentrova run with standard error on a terminal (a pseudo-terminal that
// the test reads); standard output goes to /dev/null.
class TSentrovaNoTerminal {
public:
  // Opens the pseudo-terminal and starts the program on its other end. If the terminal can't be
  // set up, pid_ stays at -1, so a test must check Pid() before going on.
  TSentrovaNoTerminal(const std::string& programa, const std::string& diretorio) {
    // O_CLOEXEC keeps the reading end out of the program that the child runs.
    mestre_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mestre_ < 0 || grantpt(mestre_) != 0 || unlockpt(mestre_) != 0) return;
    // Copied before the fork, because ptsname returns a buffer that a later call may overwrite.
    const std::string escravo = ptsname(mestre_);
    pid_ = fork();
    if (pid_ == 0) {
      // Comes before the open: a process that leads a new session without a terminal takes the
      // first one it opens as its controlling terminal.
      setsid();
      int terminal = open(escravo.c_str(), O_RDWR);
      int nulo = open("/dev/null", O_RDWR);
      // _exit ends the child without running the test program's exit handlers or flushing its
      // copied buffers a second time.
      if (terminal < 0 || nulo < 0 || chdir(diretorio.c_str()) != 0) _exit(127);
      dup2(nulo, 0);
      dup2(nulo, 1);
      dup2(terminal, 2);
      execl(programa.c_str(), programa.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Lets Texto() return when nothing is waiting; a blocking read would stop the test there and
    // its deadline would not be reached.
    fcntl(mestre_, F_SETFL, O_NONBLOCK);
  }
  ~TSentrovaNoTerminal() {
    // A result of 0 means that the child is still running, so it is killed and reaped; one that
    // had already ended is reaped by this very call. After EsperaFim() pid_ is -1 and nothing is
    // signalled.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (mestre_ >= 0) close(mestre_);
  }
  pid_t Pid() const { return pid_; }
  // Everything written to the terminal so far.
  const std::string& Texto() {
    char bloco[4096];
    // Ends when the terminal has nothing more to give or the read fails, as it does once the
    // program has closed its end. The pieces add up in texto_, so earlier output stays searchable.
    for (ssize_t n; (n = read(mestre_, bloco, sizeof bloco)) > 0;) texto_.append(bloco, static_cast<size_t>(n));
    return texto_;
  }
  int EsperaFim() {
    int status = 0;
    // Gives -1 if the program hasn't ended in 60 seconds, and keeps pid_ so that the destructor
    // can still kill it.
    if (!FEsperaAte([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds(60))) return -1;
    pid_ = -1;
    // A death by signal is told apart from an exit status as a shell does it: SIGKILL, number 9,
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

private:
  int mestre_ = -1;
  pid_t pid_ = -1;
  std::string texto_;
};
}  // namespace

// On a terminal Sentrova says that it started, where its page and log are,
// that it is stopping and that it stopped; with standard error not a
// terminal (the service manager's way), it says none of that.
TEST(VerificacaoConfiguracao, NoTerminalDizQueIniciouOndeEstaoPaginaELogEQueParou) {
  TAplicacao app;
  app.Escreve(app.Config());
  {
    TSentrovaNoTerminal p(app.Programa(), app.Diretorio());
    ASSERT_GT(p.Pid(), 0);
    ASSERT_TRUE(FEsperaAte([&] { return p.Texto().find("Ctrl-C") != std::string::npos; }, seconds(30))) << p.Texto();
    const std::string log = FArquivoLogDeHoje(app.Diretorio(), "Sentrova");
    // The terminal turns each line feed into carriage return and line feed, hence the "\r\n" at
    // the end.
    EXPECT_THAT(p.Texto(), HasSubstr("Sentrova: iniciado, supervisionando 0 instância(s). Página de status: "
                                     "http://127.0.0.1:" + app.Pagina() + "/; log em " + log + ". Ctrl-C para parar.\r\n"));
    EXPECT_TRUE(FPortaAberta(app.PortaPagina()));
    EXPECT_THAT(p.Texto(), Not(HasSubstr("parado")));
    ASSERT_EQ(kill(p.Pid(), SIGTERM), 0);
    EXPECT_EQ(p.EsperaFim(), 0);
    // The two messages must follow the start line directly, so anything else written to the
    // terminal between start and stop fails the test.
    EXPECT_THAT(p.Texto(), HasSubstr("Ctrl-C para parar.\r\nSentrova: parando, com os servidores que iniciou...\r\n"
                                     "Sentrova: parado.\r\n"));
  }
  {
    TProcessoFilho p({app.Programa()}, app.Diretorio());
    // The first run has already left its messages in today's log, so the open port is what tells
    // that this second one is up. It uses the same port, which the first run has to have released.
    ASSERT_TRUE(FEsperaAte([&] { return FPortaAberta(app.PortaPagina()); }, seconds(30))) << p.Erros();
    p.Sinaliza(SIGTERM);
    EXPECT_EQ(p.EsperaFim(), 0);
    EXPECT_EQ(p.Erros(), "");
    EXPECT_EQ(p.Saida(), "");
  }
}
