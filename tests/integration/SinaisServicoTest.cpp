// Operator signals on the real service program with a real server:
// SIGUSR2 then SIGUSR1 sent back to back (disable, then enable: the restart
// of every instance) end enabled with the server up, every time; a command
// sent together with a stop is handled before the service thread ends; and
// SIGHUP stops the service as SIGTERM does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "common/FuncKelo.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using std::chrono::seconds;

namespace {
// The service's directory with Sentrova, Parvex and one instance.
class AplicacaoComInstancia {
public:
  explicit AplicacaoComInstancia(const TInstanciaFirebird& fb) {
    sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho());
    FCopiaPrograma("Parvex", dir_.Caminho());
    dir_.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=0\r\nMANTAINANCEPORT=" + porta_.Texto() +
                                     "\r\n[FB_A]\r\nPATH=" + fb.Diretorio() + "\r\nURL=" + fb.Host() +
                                     "\r\nPORT=" + fb.Porta() + "\r\nUSER_NAME=" + FEncriptaString(fb.Usuario()) +
                                     "\r\nPASSWORD=" + FEncriptaString(fb.Senha()) + "\r\n");
  }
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

  // A command sent with the stop is still handled before the service ends.
  ASSERT_EQ(kill(servico.Pid(), SIGUSR2), 0);
  ASSERT_EQ(kill(servico.Pid(), SIGTERM), 0);
  EXPECT_EQ(servico.EsperaFim(seconds(30)), 0) << servico.Erros();
  EXPECT_EQ(app.Conta(Desabilitar), Rodadas + 1);
  EXPECT_EQ(app.Mensagens().back(), "**** Log finalizado ****");
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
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
  std::vector<std::string> m = app.Mensagens();
  ASSERT_GE(m.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(m.end() - 2, m.end()),
              ElementsAre("\"" + app.Diretorio() + "Parvex\" " + fb.Servidor() + " " + fb.Usuario() + " ****",
                          "**** Log finalizado ****"));
}
