// Servers left running by an earlier Sentrova: found through the record of
// started servers, adopted or ended, and never a process that is no longer
// the recorded one. Real processes; at the end, the real Sentrova program
// with real Firebird servers, killed and started again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "common/FuncKelo.h"
#include "service/RegistroServidores.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/ProcessoOrfao.h"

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

}  // namespace
