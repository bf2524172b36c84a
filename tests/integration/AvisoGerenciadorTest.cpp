// What the real Sentrova tells systemd through the notification socket:
// ready once its instances' servers are started and the page listens, signs
// of life while its service thread goes round and none while that thread is
// held, stopping at SIGTERM; and, killed as systemd's watchdog would kill it
// and started again, one server per instance (the earlier ones adopted).
//
// The socket is a real AF_UNIX datagram socket named by NOTIFY_SOCKET, and
// WATCHDOG_USEC asks for a sign of life every second. The service thread is
// held for real: its log file becomes a FIFO that no one reads, so the
// thread's next log line (the tray command that SIGUSR1 brings) waits in
// open() as on a log whose disk stopped answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/AplicacaoServico.h"
#include "tests/support/ArvoreProcessos.h"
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

// The receiving end of the notification protocol: one datagram per message,
// each "NAME=VALUE" lines, kept in the order they came.
class TSoqueteNotificacao {
public:
  explicit TSoqueteNotificacao(const std::string& caminho) : caminho_(caminho) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    if (fd_ < 0 || caminho.size() >= sizeof endereco.sun_path) throw std::runtime_error("no socket");
    caminho.copy(endereco.sun_path, caminho.size());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
      throw std::runtime_error("cannot bind " + caminho);
  }
  ~TSoqueteNotificacao() {
    close(fd_);
    unlink(caminho_.c_str());
  }

  // The next message, waiting up to `limite`; empty when none came.
  std::string FProxima(milliseconds limite) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limite.count())) <= 0) return std::string();
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  // Waits up to `limite` for a message holding `campo` (a whole line of it);
  // returns that message, or empty.
  std::string FAguarda(const std::string& campo, milliseconds limite) {
    const auto fim = Relogio::now() + limite;
    for (auto agora = Relogio::now(); agora < fim; agora = Relogio::now()) {
      std::string m = FProxima(std::chrono::duration_cast<milliseconds>(fim - agora));
      if (FTemCampo(m, campo)) return m;
    }
    return std::string();
  }

  // Waits up to `limite` for `silencio` to pass without a message holding
  // `campo`; false when they kept coming.
  bool FAguardaSilencio(const std::string& campo, milliseconds silencio, milliseconds limite) {
    const auto fim = Relogio::now() + limite;
    auto ultimo = Relogio::now();
    while (Relogio::now() < fim) {
      if (Relogio::now() - ultimo >= silencio) return true;
      if (FTemCampo(FProxima(milliseconds(100)), campo)) ultimo = Relogio::now();
    }
    return false;
  }

  static bool FTemCampo(const std::string& mensagem, const std::string& campo) {
    return ("\n" + mensagem + "\n").find("\n" + campo + "\n") != std::string::npos;
  }
  static std::string FValor(const std::string& mensagem, const std::string& nome) {
    const size_t i = ("\n" + mensagem).find("\n" + nome + "=");
    if (i == std::string::npos) return std::string();
    const size_t inicio = i + nome.size() + 1;
    return mensagem.substr(inicio, mensagem.find('\n', inicio) - inicio);
  }

private:
  std::string caminho_;
  int fd_ = -1;
};

// Holds the service thread of the Sentrova of `app`: its log becomes a
// FIFO without a reader (the file moves aside meanwhile), and SIGUSR1 makes
// the service thread write a line (the tray's menu opening) into it.
void PSeguraThreadServico(const AplicacaoServico& app, TProcessoFilho& sentrova) {
  const std::string log = FArquivoLogDeHoje(app.Diretorio(), "Sentrova");
  std::filesystem::rename(log, log + ".antes");
  ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
  sentrova.Sinaliza(SIGUSR1);
}

// Lets the held service thread go: a reader opens the FIFO, so the
// thread's open() returns (its line is lost, as a FIFO cannot be appended
// to, and the loss is reported aside). Returns the reader.
int FSoltaThreadServico(const AplicacaoServico& app) {
  return open(FArquivoLogDeHoje(app.Diretorio(), "Sentrova").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The log file goes back in the FIFO's place, and the reader (if any) is
// closed.
void PRestauraLog(const AplicacaoServico& app, int leitor) {
  const std::string log = FArquivoLogDeHoje(app.Diretorio(), "Sentrova");
  unlink(log.c_str());
  std::filesystem::rename(log + ".antes", log);
  if (leitor >= 0) close(leitor);
}

}  // namespace

TEST(AvisoGerenciadorServico, ProntoVidaSoComAThreadDeServicoGirandoParadaEAdocaoAposOVigia) {
  const std::string senha = "Av1-masterkey";
  TInstanciaFirebird a(senha), b(senha);
  AplicacaoServico app(FSecaoInstancia("A", a) + FSecaoInstancia("B", b));
  TSoqueteNotificacao soquete(app.Diretorio() + "notify");
  const std::vector<std::string> ambiente = {"NOTIFY_SOCKET=" + app.Diretorio() + "notify",
                                             "WATCHDOG_USEC=2000000"};

  auto sentrova = std::make_unique<TProcessoFilho>(std::vector<std::string>{app.Programa()}, app.Diretorio(), ambiente);
  // Ready only once both servers were started and the page listens.
  const std::string pronto = soquete.FAguarda("READY=1", seconds(60));
  ASSERT_FALSE(pronto.empty()) << sentrova->Erros() << app.Log();
  const std::vector<TEstadoProcesso> iniciados = FFilhosDe(sentrova->Pid());
  EXPECT_EQ(iniciados.size(), 2u);
  EXPECT_TRUE(FPortaAberta(app.PortaPagina()));
  EXPECT_EQ(app.Ocorrencias("Serviço inicializado."), 1u);
  EXPECT_THAT(TSoqueteNotificacao::FValor(pronto, "STATUS"), HasSubstr(" de 2 instâncias respondem"));

  // Signs of life while the loop goes round, with the count of the
  // instances that answer.
  ASSERT_FALSE(soquete.FAguarda("WATCHDOG=1", seconds(30)).empty());
  std::string estado;
  EXPECT_TRUE(FEsperaAte(
      [&] {
        const std::string m = soquete.FAguarda("WATCHDOG=1", seconds(5));
        estado = TSoqueteNotificacao::FValor(m, "STATUS");
        return estado == "2 de 2 instâncias respondem";
      },
      seconds(90)))
      << estado;

  // The two started then are the instances' servers.
  ASSERT_EQ(a.Servidores().size(), 1u);
  ASSERT_EQ(b.Servidores().size(), 1u);
  for (pid_t servidor : {a.Servidores()[0], b.Servidores()[0]})
    EXPECT_TRUE(std::any_of(iniciados.begin(), iniciados.end(),
                            [&](const TEstadoProcesso& p) { return p.Pid == servidor; }));

  // Held: no sign of life, though the process and its other threads run.
  PSeguraThreadServico(app, *sentrova);
  ASSERT_TRUE(soquete.FAguardaSilencio("WATCHDOG=1", seconds(6), seconds(60)));
  EXPECT_TRUE(sentrova->Rodando());
  // Let go, the signs of life come again, after the held line was given up
  // (reported aside by the service thread before its loop turned again).
  const int leitor = FSoltaThreadServico(app);
  ASSERT_GE(leitor, 0);
  EXPECT_FALSE(soquete.FAguarda("WATCHDOG=1", seconds(30)).empty());
  EXPECT_THAT(sentrova->Erros(), HasSubstr("Não foi possível escrever no log"));
  PRestauraLog(app, leitor);

  // Held again, and ended as systemd ends a service whose watchdog ran out
  // (KillMode=process: its servers stay).
  const std::vector<pid_t> servidoresA = a.Servidores(), servidoresB = b.Servidores();
  ASSERT_EQ(servidoresA.size(), 1u);
  ASSERT_EQ(servidoresB.size(), 1u);
  PSeguraThreadServico(app, *sentrova);
  ASSERT_TRUE(soquete.FAguardaSilencio("WATCHDOG=1", seconds(6), seconds(60)));
  sentrova->Sinaliza(SIGKILL);
  sentrova->EsperaFim(seconds(30));
  PRestauraLog(app, -1);
  const size_t adotadosAntes = app.Ocorrencias("iniciado por um Sentrova anterior, foi adotado.");

  // Started again: ready with the same two servers, adopted, none beside.
  sentrova = std::make_unique<TProcessoFilho>(std::vector<std::string>{app.Programa()}, app.Diretorio(), ambiente);
  ASSERT_FALSE(soquete.FAguarda("READY=1", seconds(60)).empty()) << sentrova->Erros() << app.Log();
  EXPECT_EQ(app.Ocorrencias("iniciado por um Sentrova anterior, foi adotado."), adotadosAntes + 2) << app.Log();
  EXPECT_TRUE(FEsperaAte(
      [&] {
        return TSoqueteNotificacao::FValor(soquete.FAguarda("WATCHDOG=1", seconds(5)), "STATUS") ==
               "2 de 2 instâncias respondem";
      },
      seconds(120)));
  EXPECT_EQ(a.Servidores(), servidoresA);
  EXPECT_EQ(b.Servidores(), servidoresB);

  // SIGTERM: stopping is said (the stop request reaches the service object
  // through the program's terminal wrapper), the servers are stopped and it
  // ends.
  sentrova->Sinaliza(SIGTERM);
  const std::string parando = soquete.FAguarda("STOPPING=1", seconds(30));
  EXPECT_FALSE(parando.empty());
  EXPECT_EQ(sentrova->EsperaFim(seconds(90)), 0) << sentrova->Erros();
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(b.Servidores().empty());
}

// Run without a manager (no NOTIFY_SOCKET), Sentrova does not load
// libsystemd, and with it the compression and cryptography libraries that
// it brings: a service not run by systemd has no use for them.
TEST(AvisoGerenciadorServico, SemGerenciadorNaoCarregaLibsystemd) {
  AplicacaoServico app("");
  TProcessoFilho sentrova(std::vector<std::string>{app.Programa()}, app.Diretorio());
  ASSERT_TRUE(FEsperaAte([&] { return FPortaAberta(app.PortaPagina()); }, seconds(60)))
      << sentrova.Erros() << app.Log();
  std::ifstream mapas("/proc/" + std::to_string(sentrova.Pid()) + "/maps");
  const std::string conteudo((std::istreambuf_iterator<char>(mapas)), std::istreambuf_iterator<char>());
  ASSERT_THAT(conteudo, HasSubstr("libc.so")) << "the maps file was not read";
  EXPECT_THAT(conteudo, Not(HasSubstr("libsystemd")));
  EXPECT_THAT(conteudo, Not(HasSubstr("libgcrypt")));
}
