// The service program on a full disk: its application directory (the
// programs, the configuration and the log) on a small tmpfs mounted in a
// private mount namespace, with a real Firebird instance. While the disk is
// full, log lines are lost but nothing else is: a killed server is started
// again by the watchdog and the stop still runs Parvex. The failure is
// reported on standard error, and once space returns every line in the log
// is whole.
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

#include "common/FuncKelo.h"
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

size_t FOcorrencias(const std::string& texto, const std::string& trecho) {
  size_t n = 0;
  for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}
}  // namespace

TEST(DiscoCheio, SupervisaoContinuaELinhasFicamInteiras) {
  TInstanciaFirebird fb;
  TDiretorioTemporario dir;
  TPortaReservada pagina;
  const std::string app = dir / "app";
  std::filesystem::create_directory(app);
  dir.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=1\r\nMANTAINANCEPORT=" + pagina.Texto() +
                                  "\r\n[FB_A]\r\nPATH=" + fb.Diretorio() + "\r\nURL=" + fb.Host() +
                                  "\r\nPORT=" + fb.Porta() + "\r\nUSER_NAME=" + FEncriptaString(fb.Usuario()) +
                                  "\r\nPASSWORD=" + FEncriptaString(fb.Senha()) + "\r\n");
  const std::string bin = SENTROVA_BIN_DIR;
  uintmax_t programas = std::filesystem::file_size(bin + "/Sentrova") + std::filesystem::file_size(bin + "/Parvex");
  std::string tamanho = std::to_string(programas / 1024 + 1024) + "k";
  dir.Escreve("inicia.sh", "mount -t tmpfs -o size=" + tamanho + " sentrova '" + app + "' || exit 77\n"
                           "cp '" + bin + "/Sentrova' '" + bin + "/Parvex' '" + dir / "Sentrova.ini" + "' '" + app +
                           "/' || exit 78\n"
                           "'" + app + "/Sentrova' &\n"
                           "echo $! > '" + dir / "pid" + "'\n"
                           "wait $!\n"
                           "echo $? > '" + dir / "status" + "'\n"
                           "while [ ! -e '" + dir / "fim" + "' ]; do sleep 0.1; done\n");
  TProcessoFilho shell({"/usr/bin/unshare", "-m", "/bin/sh", dir / "inicia.sh"}, dir.Caminho());
  const std::string visto = "/proc/" + std::to_string(shell.Pid()) + "/root" + app + "/";
  const std::string arquivoLog = FArquivoLogDeHoje(visto, "Sentrova");
  const std::string enchimento = visto + "enchimento";
  auto log = [&] { return FLeArquivo(arquivoLog); };

  ASSERT_TRUE(FEsperaAte([&] { return log().find("Serviço inicializado.") != std::string::npos || !shell.Rodando(); },
                         seconds(30)));
  if (!shell.Rodando() && (shell.EsperaFim() == 77 || shell.Erros().find("unshare failed") != std::string::npos))
    GTEST_SKIP() << "no mount namespace here: " << shell.Erros();
  ASSERT_TRUE(shell.Rodando()) << shell.Erros();
  const pid_t servico = std::stoi(dir.Le("pid"));
  // Whatever way the test ends, the service and its shell end with it.
  struct TFim {
    const TDiretorioTemporario& dir;
    pid_t servico;
    ~TFim() {
      if (!dir.Existe("status")) kill(servico, SIGKILL);
      dir.Escreve("fim", "");
    }
  } fim{dir, servico};
  auto erros = [&] { return shell.Erros(); };
  auto rodando = [&] { return kill(servico, 0) == 0 && !dir.Existe("status"); };
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << erros();

  // Full: a killed server is started again (its end is checked at once,
  // grace period or not), although every line of the check that does it
  // (the failed attaches) is lost.
  ASSERT_TRUE(PEnche(enchimento));
  std::vector<pid_t> antes = fb.Servidores();
  fb.Mata();
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << erros();
  EXPECT_NE(fb.Servidores(), antes);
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
  EXPECT_TRUE(FEsperaAte([&] { return dir.Existe("status"); }, seconds(30)));
  EXPECT_EQ(dir.Le("status"), "0\n") << erros();
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(FEsperaAte([&] { return fb.Servidores().empty(); }, seconds(30)));

  // Space returns: every line of the log is whole, the lines written after
  // the first full spell among them.
  std::filesystem::remove(enchimento);
  std::string conteudo = log();
  EXPECT_TRUE(FLinhasPartidas(conteudo).empty()) << conteudo;
  std::vector<std::string> mensagens = FMensagensLog(conteudo);
  EXPECT_NE(std::find(mensagens.begin(), mensagens.end(), "Menu Popup invocado"), mensagens.end()) << conteudo;
  dir.Escreve("fim", "");
  EXPECT_EQ(shell.EsperaFim(), 0);
}
