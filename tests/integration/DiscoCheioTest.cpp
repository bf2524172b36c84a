// The service program on a full disk: its application directory (the
// programs, the configuration and the log) on a small tmpfs mounted in a
// private mount namespace, with a real Firebird instance. While the disk is
// full, log lines are lost but nothing else is: a killed server is started
// again by the watchdog and the stop still runs Parvex. The failure is
// reported on standard error, and once space returns every line in the log
// is whole. A disk already full when the service starts does not keep the
// servers from starting, and the log is made once space returns.
//
// The test reaches the service's files through /proc/<pid>/root of the
// shell that mounted the tmpfs and started the service, which shows them as
// the service sees them; the shell waits for the test's word before it
// ends, so the log can still be read after the service has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
// Fills the file system that holds `arquivo` with it: whole blocks, then
// single bytes, until nothing more fits. False when nothing could be written.
bool PEnche(const std::string& arquivo) {
  int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  std::string bloco(64 * 1024, 'f');
  size_t total = 0;
  for (ssize_t n; (n = write(fd, bloco.data(), bloco.size())) > 0;) total += static_cast<size_t>(n);
  for (ssize_t n; (n = write(fd, "f", 1)) > 0;) total += 1;
  close(fd);
  return total > 0;
}

// The service started by a shell that mounted a tmpfs for its application
// directory in a mount namespace of its own. With `cheioAntes`, the shell
// waits for the test to fill the tmpfs (Enche) before it starts the service.
struct TServicoNoTmpfs {
  TServicoNoTmpfs(const TInstanciaFirebird& fb, bool cheioAntes) {
    std::filesystem::create_directory(app);
    dir.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=1\r\nMANTAINANCEPORT=" + pagina.Texto() +
                                    "\r\n" + FSecaoInstancia("A", fb));
    const std::string bin = SENTROVA_BIN_DIR;
    uintmax_t programas =
        std::filesystem::file_size(bin + "/Sentrova") + std::filesystem::file_size(bin + "/Parvex");
    std::string tamanho = std::to_string(programas / 1024 + 1024) + "k";
    dir.Escreve("inicia.sh", "mount -t tmpfs -o size=" + tamanho + " sentrova '" + app + "' || exit 77\n"
                             "cp '" + bin + "/Sentrova' '" + bin + "/Parvex' '" + dir / "Sentrova.ini" + "' '" + app +
                             "/' || exit 78\n"
                             "touch '" + dir / "montado" + "'\n" +
                             (cheioAntes ? "while [ ! -e '" + dir / "cheio" + "' ]; do sleep 0.1; done\n" : "") +
                             "'" + app + "/Sentrova' &\n"
                             "echo $! > '" + dir / "pid" + "'\n"
                             "wait $!\n"
                             "echo $? > '" + dir / "status" + "'\n"
                             "while [ ! -e '" + dir / "fim" + "' ]; do sleep 0.1; done\n");
    shell = std::make_unique<TProcessoFilho>(std::vector<std::string>{"/usr/bin/unshare", "-m", "/bin/sh",
                                                                      dir / "inicia.sh"},
                                             dir.Caminho());
    visto = "/proc/" + std::to_string(shell->Pid()) + "/root" + app + "/";
    arquivoLog = FArquivoLogDeHoje(visto, "Sentrova");
  }
  // Whatever way the test ends, the service and its shell end with it.
  ~TServicoNoTmpfs() {
    if (TemPid() && !dir.Existe("status")) kill(Pid(), SIGKILL);
    dir.Escreve("cheio", "");
    dir.Escreve("fim", "");
  }
  // Whether the shell could not make its mount namespace (the test is then
  // skipped); waits for the shell to have mounted the tmpfs or ended.
  bool SemNamespace() {
    FEsperaAte([&] { return dir.Existe("montado") || !shell->Rodando(); }, std::chrono::seconds(30));
    if (shell->Rodando()) return false;
    return shell->EsperaFim() == 77 || shell->Erros().find("unshare failed") != std::string::npos;
  }
  // Whether the shell has written the service's pid whole.
  bool TemPid() const { return dir.Existe("pid") && dir.Le("pid").find('\n') != std::string::npos; }
  pid_t Pid() const { return std::stoi(dir.Le("pid")); }
  std::string Log() const { return FLeArquivo(arquivoLog); }
  std::string Erros() const { return shell->Erros(); }
  bool Rodando() const { return kill(Pid(), 0) == 0 && !dir.Existe("status"); }

  TDiretorioTemporario dir;
  TPortaReservada pagina;
  const std::string app = dir / "app";
  std::unique_ptr<TProcessoFilho> shell;
  std::string visto;  // the application directory as the service sees it
  std::string arquivoLog;
};

size_t FOcorrencias(const std::string& texto, const std::string& trecho) {
  size_t n = 0;
  for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}
}  // namespace

TEST(DiscoCheio, SupervisaoContinuaELinhasFicamInteiras) {
  TInstanciaFirebird fb;
  TServicoNoTmpfs s(fb, false);
  if (s.SemNamespace()) GTEST_SKIP() << "no mount namespace here: " << s.Erros();
  auto log = [&] { return s.Log(); };
  const std::string& arquivoLog = s.arquivoLog;
  const std::string enchimento = s.visto + "enchimento";
  ASSERT_TRUE(FEsperaAte([&] { return log().find("Serviço inicializado.") != std::string::npos || !s.shell->Rodando(); },
                         seconds(30)));
  ASSERT_TRUE(s.shell->Rodando()) << s.Erros();
  const pid_t servico = s.Pid();
  auto erros = [&] { return s.Erros(); };
  auto rodando = [&] { return s.Rodando(); };
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << erros();

  // Full: a killed server is started again (its end is checked at once,
  // grace period or not), although the lines of the check that does it
  // (its events, the failed attach) are lost. The log's last page may hold
  // the lines of one such check: a second one meets the full disk.
  ASSERT_TRUE(PEnche(enchimento));
  for (int i = 0; i < 3 && erros().find("Não foi possível escrever no log: ") == std::string::npos; ++i) {
    std::vector<pid_t> antes = fb.Servidores();
    fb.Mata();
    ASSERT_TRUE(fb.AguardaServico(seconds(30))) << erros();
    EXPECT_NE(fb.Servidores(), antes);
    FEsperaAte([&] { return erros().find("Não foi possível escrever no log: ") != std::string::npos; }, seconds(2));
  }
  EXPECT_THAT(erros(), HasSubstr("Não foi possível escrever no log: "));
  EXPECT_THAT(erros(), HasSubstr(arquivoLog.substr(arquivoLog.rfind('/') + 1)));
  // At most once a minute, however many lines were lost.
  EXPECT_LE(FOcorrencias(erros(), "Não foi possível escrever no log: "), 3u) << erros();
  EXPECT_TRUE(rodando());

  // Space returns: the next lines are written, each at the start of a line.
  std::filesystem::remove(enchimento);
  ASSERT_EQ(kill(servico, SIGUSR1), 0);  // the menu opens (Habilitar is greyed while enabled)
  ASSERT_TRUE(FEsperaAte([&] { return log().find("Menu Popup invocado") != std::string::npos; }));

  // Full again: the stop still runs Parvex and ends cleanly.
  ASSERT_TRUE(PEnche(enchimento));
  ASSERT_EQ(kill(servico, SIGTERM), 0);
  EXPECT_TRUE(FEsperaAte([&] { return s.dir.Existe("status"); }, seconds(30)));
  EXPECT_EQ(s.dir.Le("status"), "0\n") << erros();
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(FEsperaAte([&] { return fb.Servidores().empty(); }, seconds(30)));

  // Space returns: every line of the log is whole, the lines written after
  // the first full spell among them.
  std::filesystem::remove(enchimento);
  std::string conteudo = log();
  EXPECT_TRUE(FLinhasPartidas(conteudo).empty()) << conteudo;
  std::vector<std::string> mensagens = FMensagensLog(conteudo);
  EXPECT_NE(std::find(mensagens.begin(), mensagens.end(), "Menu Popup invocado"), mensagens.end()) << conteudo;
  s.dir.Escreve("fim", "");
  EXPECT_EQ(s.shell->EsperaFim(), 0);
}

TEST(DiscoCheio, LogQueNaoPodeSerCriadoNoInicioNaoImpedeOsServidores) {
  TInstanciaFirebird fb;
  TServicoNoTmpfs s(fb, true);
  if (s.SemNamespace()) GTEST_SKIP() << "no mount namespace here: " << s.Erros();
  const std::string enchimento = s.visto + "enchimento";
  ASSERT_TRUE(PEnche(enchimento));
  s.dir.Escreve("cheio", "");

  // The server runs although no line of the log could be written.
  ASSERT_TRUE(FEsperaAte([&] { return s.TemPid(); }));
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << s.Erros();
  ASSERT_TRUE(FEsperaAte([&] { return s.Erros().find("Não foi possível criar o log: ") != std::string::npos; }))
      << s.Erros();
  EXPECT_THAT(s.Erros(), HasSubstr(s.arquivoLog.substr(s.arquivoLog.rfind('/') + 1)));
  EXPECT_EQ(s.Log(), "");
  EXPECT_TRUE(s.Rodando());

  // Space returns: the log is made without waiting for a line to write.
  std::filesystem::remove(enchimento);
  ASSERT_TRUE(FEsperaAte([&] { return !s.Log().empty(); }, seconds(30))) << s.Erros();
  std::vector<std::string> mensagens = FMensagensLog(s.Log());
  EXPECT_THAT(mensagens, ::testing::ElementsAre("**** Log iniciado ****",
                                                "O log não pôde ser criado no início: as entradas até aqui se perderam."));

  ASSERT_EQ(kill(s.Pid(), SIGTERM), 0);
  EXPECT_TRUE(FEsperaAte([&] { return s.dir.Existe("status"); }, seconds(30)));
  EXPECT_EQ(s.dir.Le("status"), "0\n") << s.Erros();
  EXPECT_TRUE(FEsperaAte([&] { return fb.Servidores().empty(); }, seconds(30)));
  EXPECT_EQ(FMensagensLog(s.Log()).back(), "**** Log finalizado ****");
  EXPECT_TRUE(FLinhasPartidas(s.Log()).empty()) << s.Log();
  s.dir.Escreve("fim", "");
  EXPECT_EQ(s.shell->EsperaFim(), 0);
}
