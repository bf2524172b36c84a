// Servers left running by an earlier Sentrova: found through the record of
// started servers, adopted or ended, and never a process that is no longer
// the recorded one. Real processes; at the end, the real Sentrova program
// with real Firebird servers, killed and started again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "service/RegistroServidores.h"
#include "tests/support/AplicacaoServico.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/ProcessoOrfao.h"

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::seconds;

namespace {

// Each recorded server that still runs as recorded is kept for its instance
// when the instance still starts it with the same command line (the first
// one only); the others are ended. A recorded pid whose process is another
// now is left alone.
TEST(AdocaoServidores, AdotaUmPorInstanciaEncerraOsOutrosENaoTocaEmEstranhos) {
  TProcessoOrfao a("exec sleep 600"), a2("exec sleep 601"), b("exec sleep 602"), c("exec sleep 603"),
      estranho("exec sleep 604");
  TIdentidadeProcesso outro = estranho.Identidade();
  outro.Inicio += "0";  // the pid, since given to another process
  const std::vector<TServidorRegistrado> registrados = {
      {"A", "linha A", a.Identidade()},
      {"B", "linha B antiga", b.Identidade()},
      {"a", "linha A", a2.Identidade()},
      {"C", "linha C", c.Identidade()},
      {"D", "linha D", outro},
  };
  const std::map<std::string, std::string> configuradas = {{"A", "linha A"}, {"B", "linha B"}, {"D", "linha D"}};
  std::atomic<int> finsA{0};
  TServidoresAnteriores anteriores = FAdotaAnteriores(
      registrados,
      [&](const std::string& id) -> std::optional<std::string> {
        auto it = configuradas.find(id);
        return it == configuradas.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      [&](const TServidorRegistrado& r) -> std::function<void()> {
        if (r.ID != "A") return [] {};
        return [&finsA] { ++finsA; };
      });

  ASSERT_EQ(anteriores.Adotados.size(), 1u);
  EXPECT_EQ(anteriores.Adotados[0].Registro, registrados[0]);
  EXPECT_EQ(anteriores.Adotados[0].Processo->Pid(), a.Pid());
  std::vector<long> aEncerrar;
  for (const TServidorAdotado& s : anteriores.AEncerrar) aEncerrar.push_back(s.Processo->Pid());
  EXPECT_EQ(aEncerrar, (std::vector<long>{b.Pid(), a2.Pid(), c.Pid()}));

  PEncerraAnteriores(anteriores.AEncerrar, seconds(10));
  EXPECT_FALSE(b.Vivo());
  EXPECT_FALSE(a2.Vivo());
  EXPECT_FALSE(c.Vivo());
  EXPECT_TRUE(estranho.Vivo());
  EXPECT_TRUE(a.Vivo());
  EXPECT_EQ(finsA, 0);

  // The adopted one is watched: its end is announced.
  anteriores.Adotados[0].Processo->Mata();
  EXPECT_TRUE(anteriores.Adotados[0].Processo->AguardaFim(seconds(10)));
  EXPECT_TRUE(FEsperaAte([&] { return finsA == 1; }));
  EXPECT_TRUE(estranho.Vivo());
}

// A record read back from the file adopts as the one written.
TEST(AdocaoServidores, RegistroGravadoAdotaDepois) {
  TDiretorioTemporario dir;
  TProcessoOrfao a("exec sleep 605");
  TRegistroServidores registro(dir.Caminho());
  ASSERT_EQ(registro.FGrava({{"A", "\"/fb/bin/fbserver\" -a -p 3050", a.Identidade()}}), "");
  TServidoresAnteriores anteriores = FAdotaAnteriores(
      TRegistroServidores(dir.Caminho()).FLe(),
      [](const std::string&) { return std::optional<std::string>("\"/fb/bin/fbserver\" -a -p 3050"); },
      [](const TServidorRegistrado&) { return std::function<void()>(); });
  ASSERT_EQ(anteriores.Adotados.size(), 1u);
  EXPECT_TRUE(anteriores.AEncerrar.empty());
  EXPECT_EQ(anteriores.Adotados[0].Processo->Pid(), a.Pid());
}

std::string FSenhaDoTeste() {
  return std::string("Ad9-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

}  // namespace

// Sentrova killed (SIGKILL) while it supervises two real servers, then
// started again on the same directory: the new one adopts both servers
// (their pids do not change, none is started beside them), they keep
// answering, and its stop leaves nothing running. A recorded pid that names
// another process now is left alone.
TEST(AdocaoServidoresServico, SentrovaMortoEIniciadoDeNovoAdotaOsServidores) {
  const std::string senha = FSenhaDoTeste();
  TInstanciaFirebird a(senha), b(senha);
  AplicacaoServico app(FSecaoInstancia("A", a) + FSecaoInstancia("B", b));
  TRegistroServidores registro(app.Diretorio());
  std::vector<pid_t> servidoresA, servidoresB;
  {
    TProcessoFilho primeira({app.Programa()}, app.Diretorio());
    ASSERT_TRUE(a.AguardaServico(seconds(60)) && b.AguardaServico(seconds(60))) << primeira.Erros() << app.Log();
    servidoresA = a.Servidores();
    servidoresB = b.Servidores();
    ASSERT_EQ(servidoresA.size(), 1u);
    ASSERT_EQ(servidoresB.size(), 1u);
    // Both recorded, with the identity the running server has (the start
    // program executed the server itself meanwhile).
    auto fRegistrado = [&](pid_t pid) {
      for (const TServidorRegistrado& s : registro.FLe())
        if (s.Identidade.Pid == pid) return FIdentidadeProcesso(pid) == s.Identidade;
      return false;
    };
    ASSERT_TRUE(FEsperaAte([&] { return fRegistrado(servidoresA[0]) && fRegistrado(servidoresB[0]); }, seconds(30)))
        << FLeArquivo(registro.Arquivo());
    EXPECT_THAT(FLeArquivo(registro.Arquivo()), Not(HasSubstr(senha)));
    primeira.Sinaliza(SIGKILL);
    primeira.EsperaFim(seconds(30));
  }
  // The servers outlive it.
  EXPECT_EQ(a.Servidores(), servidoresA);
  EXPECT_EQ(b.Servidores(), servidoresB);

  // A recorded pid that another process has now.
  TProcessoOrfao estranho("exec sleep 600");
  std::vector<TServidorRegistrado> registrados = registro.FLe();
  TIdentidadeProcesso outro = estranho.Identidade();
  outro.Inicio += "0";
  registrados.push_back({"A", registrados.front().LinhaComando, outro});
  ASSERT_EQ(registro.FGrava(registrados), "");

  TProcessoFilho segunda({app.Programa()}, app.Diretorio());
  ASSERT_TRUE(FEsperaAte([&] { return app.Ocorrencias("Serviço inicializado.") == 2; }, seconds(60)))
      << segunda.Erros() << app.Log();
  EXPECT_EQ(app.Ocorrencias("iniciado por um Sentrova anterior, foi adotado."), 2u) << app.Log();
  EXPECT_THAT(app.Log(), Not(HasSubstr("será encerrado")));
  // One server per instance, the same one, answering; a start beside it
  // would show up within the start allowance's first seconds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(a.AguardaServico(seconds(30)));
    EXPECT_TRUE(b.AguardaServico(seconds(30)));
    EXPECT_EQ(a.Servidores(), servidoresA);
    EXPECT_EQ(b.Servidores(), servidoresB);
    std::this_thread::sleep_for(seconds(1));
  }
  EXPECT_TRUE(estranho.Vivo());

  segunda.Sinaliza(SIGTERM);
  EXPECT_EQ(segunda.EsperaFim(seconds(60)), 0) << segunda.Erros();
  EXPECT_TRUE(a.Servidores().empty());
  EXPECT_TRUE(b.Servidores().empty());
  EXPECT_FALSE(a.PortaAberta());
  EXPECT_FALSE(b.PortaAberta());
  EXPECT_TRUE(registro.FLe().empty()) << FLeArquivo(registro.Arquivo());
  EXPECT_TRUE(estranho.Vivo());
}
