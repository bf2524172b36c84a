// Operator signals on the real service program with real servers: SIGUSR2
// then SIGUSR1 sent back to back (disable, then enable: the restart of every
// instance) end enabled with the server up, every time; a stop is carried
// out after at most the command under way, also after a burst of a thousand
// commands, within its STOPTIMEOUT and with nothing left running; and SIGHUP
// stops the service as SIGTERM does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using std::chrono::seconds;

namespace {
// The service's directory with Sentrova, Parvex and the instances given
// (sections FB_A, FB_B, ...); `config` adds lines to [CONFIG].
class AplicacaoComInstancia {
public:
  explicit AplicacaoComInstancia(std::vector<const TInstanciaFirebird*> instancias, const std::string& config = "") {
    sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho());
    FCopiaPrograma("Parvex", dir_.Caminho());
    std::string ini = "[CONFIG]\r\nAUTORECOVER=0\r\nMANTAINANCEPORT=" + porta_.Texto() + "\r\n" + config;
    char secao = 'A';
    for (const TInstanciaFirebird* fb : instancias)
      ini += FSecaoInstancia(std::string(1, secao++), *fb);
    dir_.Escreve("Sentrova.ini", ini);
  }
  explicit AplicacaoComInstancia(const TInstanciaFirebird& fb) : AplicacaoComInstancia(std::vector{&fb}) {}
  const std::string& Programa() const { return sentrova_; }
  const std::string& Diretorio() const { return dir_.Caminho(); }
  std::vector<std::string> Mensagens() const {
    return FMensagensLog(FLeArquivo(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")));
  }
  long Conta(const std::string& m) const {
    auto todas = Mensagens();
    return std::count(todas.begin(), todas.end(), m);
  }

private:
  TDiretorioTemporario dir_;
  TPortaReservada porta_;
  std::string sentrova_;
};

// Processes running `programa` (its path as the first word of the command
// line).
std::vector<pid_t> FProcessosDoPrograma(const std::string& programa) {
  std::vector<pid_t> pids;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
    const std::string nome = entrada.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream arquivo(entrada.path() / "cmdline");
    std::string primeira;
    if (std::getline(arquivo, primeira, '\0') && primeira == programa) pids.push_back(std::stoi(nome));
  }
  return pids;
}

const std::string Habilitar = "Requisitada habilitação dos bancos";
const std::string Desabilitar = "Requisitada desabilitação dos bancos";
}  // namespace

TEST(SinaisServico, Usr2EUsr1SeguidosTerminamHabilitadoComOServidorNoAr) {
  TInstanciaFirebird fb;
  AplicacaoComInstancia app(fb);
  TProcessoFilho servico({app.Programa()}, app.Diretorio());
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << servico.Erros();
  ASSERT_TRUE(FEsperaAte([&] { return app.Conta("Serviço inicializado.") == 1; }));

  constexpr int Rodadas = 3;
  for (int i = 1; i <= Rodadas; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    std::vector<pid_t> antes = fb.Servidores();
    ASSERT_FALSE(antes.empty());
    // Two kill calls in a row: both signals are pending together before the
    // service can take the first.
    ASSERT_EQ(kill(servico.Pid(), SIGUSR2), 0);
    ASSERT_EQ(kill(servico.Pid(), SIGUSR1), 0);
    ASSERT_TRUE(FEsperaAte([&] { return app.Conta(Habilitar) == i; }, seconds(30)));
    EXPECT_EQ(app.Conta(Desabilitar), i);
    // Disable came first: the last command of the round is the enable.
    std::vector<std::string> m = app.Mensagens();
    auto ultimo = std::find_if(m.rbegin(), m.rend(), [](const std::string& x) { return x == Habilitar || x == Desabilitar; });
    ASSERT_NE(ultimo, m.rend());
    EXPECT_EQ(*ultimo, Habilitar);
    // The server that answers is one started by the enable: the one from
    // before was stopped by the disable.
    ASSERT_TRUE(FEsperaAte([&] {
      std::vector<pid_t> agora = fb.Servidores();
      return std::none_of(antes.begin(), antes.end(),
                          [&](pid_t p) { return std::count(agora.begin(), agora.end(), p) > 0; });
    }, seconds(30)));
    ASSERT_TRUE(fb.AguardaServico(seconds(30))) << servico.Erros();
    EXPECT_EQ(fb.Servidores().size(), 1u);
  }

  // A command sent with the stop is carried out only if it was under way
  // when the stop came; the stop stops the server either way.
  ASSERT_EQ(kill(servico.Pid(), SIGUSR2), 0);
  ASSERT_EQ(kill(servico.Pid(), SIGTERM), 0);
  EXPECT_EQ(servico.EsperaFim(seconds(30)), 0) << servico.Erros();
  EXPECT_LE(app.Conta(Desabilitar), Rodadas + 1);
  EXPECT_EQ(app.Mensagens().back(), "**** Log finalizado ****");
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(fb.Servidores().empty());
}

TEST(SinaisServico, RajadaDeMilComandosEParadaTerminaNoLimiteSemDeixarNadaRodando) {
  TInstanciaFirebird fb1, fb2;
  const seconds limiteParada(3);
  AplicacaoComInstancia app({&fb1, &fb2}, "STOPTIMEOUT=" + std::to_string(limiteParada.count()) + "\r\n");
  TProcessoFilho servico({app.Programa()}, app.Diretorio());
  ASSERT_TRUE(fb1.AguardaServico(seconds(30))) << servico.Erros();
  ASSERT_TRUE(fb2.AguardaServico(seconds(30))) << servico.Erros();
  ASSERT_TRUE(FEsperaAte([&] { return app.Conta("Serviço inicializado.") == 1; }));

  constexpr int Rajada = 1000;
  for (int i = 0; i < Rajada; ++i) ASSERT_EQ(kill(servico.Pid(), i % 2 == 0 ? SIGUSR2 : SIGUSR1), 0);
  ASSERT_EQ(kill(servico.Pid(), SIGTERM), 0);
  // At most the command under way, then the stop itself: Parvex, STOPTIMEOUT
  // for the servers, SIGTERM and 5 s before SIGKILL. Twice that and more, on a
  // loaded machine; commands carried out one by one took minutes.
  EXPECT_EQ(servico.EsperaFim(2 * (limiteParada + seconds(10))), 0) << servico.Erros();
  EXPECT_TRUE(fb1.Servidores().empty());
  EXPECT_TRUE(fb2.Servidores().empty());
  EXPECT_EQ(FProcessosDoPrograma(app.Diretorio() + "Parvex"), std::vector<pid_t>{});
  EXPECT_LT(app.Conta(Desabilitar), Rajada / 2);
  EXPECT_EQ(app.Mensagens().back(), "**** Log finalizado ****");
}

TEST(SinaisServico, SighupParaComoSigterm) {
  TInstanciaFirebird fb;
  AplicacaoComInstancia app(fb);
  TProcessoFilho servico({app.Programa()}, app.Diretorio());
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << servico.Erros();
  ASSERT_TRUE(FEsperaAte([&] { return app.Conta("Serviço inicializado.") == 1; }));

  servico.Sinaliza(SIGHUP);
  EXPECT_EQ(servico.EsperaFim(seconds(30)), 0) << servico.Erros();
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
  // The stop is the last thing done: Parvex, then only the events of the
  // stop (Parvex's outcome, the server's end), then the log's last line.
  std::vector<std::string> m = app.Mensagens();
  const auto parvex =
      std::find(m.begin(), m.end(), "\"" + app.Diretorio() + "Parvex\" " + fb.Servidor() + " " + fb.Usuario() + " ****");
  ASSERT_NE(parvex, m.end());
  ASSERT_EQ(m.back(), "**** Log finalizado ****");
  std::vector<std::string> eventos(parvex + 1, m.end() - 1);
  std::sort(eventos.begin(), eventos.end());
  ASSERT_EQ(eventos.size(), 2u) << ::testing::PrintToString(eventos);
  EXPECT_THAT(eventos[0], ::testing::StartsWith("Evento ended da instância "));
  EXPECT_THAT(eventos[1], ::testing::StartsWith("Evento parvex da instância "));
  EXPECT_THAT(eventos[1], ::testing::EndsWith("): saiu com o código 0"));
}

// A stop that comes while a disable waits for a frozen server (Parvex cannot
// stop it) cuts that wait short: the stop's own Parvex runs come next, and
// only the stop's wait ends the server, after its STOPTIMEOUT. A stop that
// did not reach the service would let the disable wait whole and end the
// server itself first.
TEST(SinaisServico, ParadaDuranteDesabilitarCortaAEsperaDele) {
  TInstanciaFirebird fb;
  AplicacaoComInstancia app({&fb}, "STOPTIMEOUT=5\r\n");
  TProcessoFilho servico({app.Programa()}, app.Diretorio());
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << servico.Erros();
  ASSERT_TRUE(FEsperaAte([&] { return app.Conta("Serviço inicializado.") == 1; }));
  const std::vector<pid_t> servidores = fb.Servidores();
  ASSERT_EQ(servidores.size(), 1u);
  ASSERT_EQ(kill(servidores[0], SIGSTOP), 0);

  const std::string parvex = "\"" + app.Diretorio() + "Parvex\" " + fb.Servidor() + " " + fb.Usuario() + " ****";
  servico.Sinaliza(SIGUSR2);
  ASSERT_TRUE(FEsperaAte([&] { return app.Conta(parvex) == 1; }, seconds(30)));
  servico.Sinaliza(SIGTERM);
  EXPECT_EQ(servico.EsperaFim(seconds(90)), 0) << servico.Erros();
  EXPECT_TRUE(fb.Servidores().empty());

  const std::vector<std::string> m = app.Mensagens();
  auto fPosicao = [&](auto predicado, size_t desde = 0) {
    return std::find_if(m.begin() + static_cast<long>(desde), m.end(), predicado) - m.begin();
  };
  const auto primeiroParvex = fPosicao([&](const std::string& l) { return l == parvex; });
  const auto segundoParvex =
      fPosicao([&](const std::string& l) { return l == parvex; }, static_cast<size_t>(primeiroParvex) + 1);
  const auto encerrado =
      fPosicao([](const std::string& l) { return l.find("não terminou em 5 s") != std::string::npos; });
  ASSERT_LT(static_cast<size_t>(segundoParvex), m.size()) << ::testing::PrintToString(m);
  ASSERT_LT(static_cast<size_t>(encerrado), m.size()) << ::testing::PrintToString(m);
  EXPECT_LT(segundoParvex, encerrado) << ::testing::PrintToString(m);
}
