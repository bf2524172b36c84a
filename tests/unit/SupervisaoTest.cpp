// The supervisor's enable, disable, watchdog ticks, status collection and
// teardown, driven by hand. Instances point at closed ports; their server
// program and Parvex are recorders that write how they were started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
// A program that appends "<working directory>|<arguments>" to `registro`.
void PCriaRegistrador(const std::string& caminho, const std::string& registro) {
  std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
  PEscreveArquivo(caminho, "#!/bin/sh\necho \"$(pwd)/|$*\" >> '" + registro + "'\n");
  std::filesystem::permissions(caminho, std::filesystem::perms::owner_all);
}

std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0, fim;
  while ((fim = texto.find('\n', inicio)) != std::string::npos) {
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return linhas;
}

class Supervisao : public ::testing::Test {
protected:
  void SetUp() override {
    PConfiguraLog("Teste", app_.Caminho());
    PCriaRegistrador(app_ / "Parvex", app_ / "parvex.txt");
  }
  void TearDown() override { PDestroiLog(); }

  // An instance section whose server program is a recorder.
  std::string Instancia(const std::string& secao, int porta) {
    std::string caminho = app_ / ("fb_" + secao) + "/";
    PCriaRegistrador(caminho + "bin/fbserver", app_ / "fbserver.txt");
    return "[" + secao + "]\r\nPATH=" + caminho + "\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(porta) +
           "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString("segredo") + "\r\n";
  }
  std::vector<TEntradaLog> Entradas() const { return FLeEntradasLog(FLeArquivo(FLog().NomeArquivo())); }
  size_t Alertas() const {
    auto e = Entradas();
    return static_cast<size_t>(std::count_if(e.begin(), e.end(), [](auto& x) { return x.nivel == "ALERTA"; }));
  }
  // Waits until the recorder `nome` holds `n` lines and returns them.
  std::vector<std::string> Registro(const std::string& nome, size_t n) const {
    FEsperaAte([&] { return FLinhas(app_.Le(nome)).size() >= n; });
    return FLinhas(app_.Le(nome));
  }
  void Ticks(TDmGerenciadorFireBird& g, int n) {
    for (int i = 0; i < n; ++i) g.tmrVerificaTimer();
  }

  TDiretorioTemporario app_;
  TPortaReservada reservada_, outra_;
  int porta_ = reservada_.Numero();
  int porta2_ = outra_.Numero();
};
}  // namespace

TEST_F(Supervisao, HabilitarIniciaCadaInstanciaNoSeuDiretorioEArmaOCaoDeGuarda) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_) + Instancia("FB_B", porta2_));
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_FALSE(g.tmrVerifica().Ativo());
  EXPECT_EQ(g.tmrVerifica().Intervalo(), std::chrono::milliseconds(1000));

  g.PInicializa();
  EXPECT_TRUE(g.BancosInicializados());
  EXPECT_EQ(g.ContagemCarencia(), 60);
  EXPECT_TRUE(g.tmrVerifica().Ativo());
  std::vector<std::string> inicios = Registro("fbserver.txt", 2);
  std::sort(inicios.begin(), inicios.end());  // started without waiting: any order
  EXPECT_THAT(inicios, ElementsAre(app_ / "fb_FB_A/|-a -p " + std::to_string(porta_),
                                   app_ / "fb_FB_B/|-a -p " + std::to_string(porta2_)));
}

TEST_F(Supervisao, PrimeiraVerificacaoNoTick61ReiniciaQuemNaoResponde) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  Registro("fbserver.txt", 1);
  size_t alertasAntes = Alertas();

  Ticks(g, 60);
  EXPECT_EQ(g.ContagemCarencia(), 0);
  EXPECT_EQ(Alertas(), alertasAntes);

  g.tmrVerificaTimer();  // the 61st tick: a check pass
  // Ten attempts, each "Erro ao conectar ao banco" and the error itself.
  EXPECT_EQ(Alertas(), alertasAntes + 20);
  auto entradas = Entradas();
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(),
                          [](auto& e) { return e.mensagem == "Erro ao conectar ao banco"; }),
            10);
  EXPECT_EQ(Registro("fbserver.txt", 2).size(), 2u);
  EXPECT_TRUE(g.tmrVerifica().Ativo());  // armed again after the pass

  g.tmrVerificaTimer();
  EXPECT_EQ(Registro("fbserver.txt", 3).size(), 3u);  // started again in every pass
}

TEST_F(Supervisao, SemAutoRecoverNadaEProvadoNemReiniciado) {
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=0\r\n" + Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  Ticks(g, 65);
  EXPECT_EQ(Alertas(), 0u);
  EXPECT_EQ(Registro("fbserver.txt", 1).size(), 1u);
}

TEST_F(Supervisao, RegistroVazioHabilitaSemIniciarNada) {
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  EXPECT_TRUE(g.BancosInicializados());
  EXPECT_EQ(g.PortaManutencao(), "4751");
  Ticks(g, 62);
  EXPECT_EQ(Alertas(), 0u);
  EXPECT_TRUE(g.FDadosCampos().empty());
  EXPECT_FALSE(app_.Existe("fbserver.txt"));
}

TEST_F(Supervisao, DesabilitarRodaOParvexEEscondeASenhaNoLog) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  g.PFinalizaBancos();
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_TRUE(g.tmrVerifica().Ativo());  // stays armed

  std::string servidor = "127.0.0.1/" + std::to_string(porta_);
  EXPECT_THAT(Registro("parvex.txt", 1), ElementsAre(app_.Caminho() + "|" + servidor + " SYSDBA segredo"));
  auto entradas = Entradas();
  auto debug = std::find_if(entradas.begin(), entradas.end(), [](auto& e) { return e.nivel == "DEBUG "; });
  ASSERT_NE(debug, entradas.end());
  EXPECT_EQ(debug->mensagem, "\"" + app_.Caminho() + "Parvex\" " + servidor + " SYSDBA ****");
  EXPECT_EQ(debug->origem, "TDmGerenciadorFireBird" + std::string(10, ' '));
  for (auto& e : entradas) EXPECT_THAT(e.mensagem, ::testing::Not(HasSubstr("segredo")));

  // Disabled during the grace period: the countdown runs out, no pass follows.
  Ticks(g, 70);
  EXPECT_EQ(g.ContagemCarencia(), 0);
  EXPECT_EQ(Alertas(), 0u);
}

TEST_F(Supervisao, TeardownParaCadaInstanciaMesmoDepoisDeDesabilitar) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_) + Instancia("FB_B", porta2_));
  {
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    g.PFinalizaBancos();
  }
  EXPECT_EQ(Registro("parvex.txt", 4).size(), 4u);
}

TEST_F(Supervisao, ConfiguracaoIlegivelNaoIniciaNada) {
  std::filesystem::create_directory(app_ / "Sentrova.ini");
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_THROW(g.PInicializa(), EErroArquivo);
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_FALSE(g.tmrVerifica().Ativo());
}

TEST_F(Supervisao, IdsRepetidosAtingemAPrimeiraEntradaMasAColetaVeCadaRegistro) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_) + Instancia("fb_a", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  // Both entries are started through the first one's record.
  EXPECT_EQ(Registro("fbserver.txt", 2).size(), 2u);
  TInformacoesBancoArray snapshot = g.FDadosCampos();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_NE(snapshot[0], snapshot[1]);
  EXPECT_EQ(snapshot[0]->ID, "A");
  EXPECT_EQ(snapshot[1]->ID, "a");
}

TEST_F(Supervisao, ColetaDeInstanciaForaDoArMantemAVersaoAntiga) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  TInformacoesBanco* r = g.FBuscaInformacoes("A");
  r->VersaoServidor = "LI-V3.0.11";
  r->NumConexoes = 3;
  r->NumBancos = 1;
  r->AdicionaBanco("/db/a.fdb");
  size_t alertasAntes = Alertas();

  TInformacoesBancoArray snapshot = g.FDadosCampos();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_FALSE(r->Ativo);
  EXPECT_EQ(r->NumConexoes, 0);
  EXPECT_EQ(r->NumBancos, 0);
  EXPECT_EQ(r->GetBancosCount(), 0);
  EXPECT_EQ(r->VersaoServidor, "LI-V3.0.11");
  EXPECT_EQ(Alertas(), alertasAntes + 2);  // one attempt: its two lines
}

TEST_F(Supervisao, HabilitarDeNovoTrazAsEdicoesDoArquivo) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  TInformacoesBanco* antes = g.FBuscaInformacoes("A");
  antes->VersaoServidor = "velha";
  Ticks(g, 30);
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=4800\r\n" + Instancia("FB_C", porta_));
  g.PInicializa();
  EXPECT_EQ(g.ContagemCarencia(), 60);  // the grace period starts again
  EXPECT_EQ(g.PortaManutencao(), "4800");
  EXPECT_EQ(g.FBuscaInformacoes("A"), nullptr);
  ASSERT_NE(g.FBuscaInformacoes("C"), nullptr);
  EXPECT_EQ(g.FBuscaInformacoes("C")->VersaoServidor, "");
}

// Status collection on the status page's threads meets enable, disable and
// ticks on the service thread only through Trava.
TEST(SupervisaoThreads, ColetaEmParaleloComHabilitarEDesabilitar) {
  TDiretorioTemporario app;
  PConfiguraLog("Teste", app.Caminho());
  {
    TPortaReservada reservada;
    int porta = reservada.Numero();
    std::string ini;
    for (const char* id : {"A", "B", "C"})
      ini += std::string("[FB_") + id + "]\r\nPATH=" + app.Caminho() + "nada\r\nURL=127.0.0.1\r\nPORT=" +
             std::to_string(porta) + "\r\n";
    app.Escreve("Sentrova.ini", ini);
    TDmGerenciadorFireBird g(app.Caminho());
    g.PInicializa();
    std::atomic<bool> fim{false};
    std::atomic<int> coletas{0};
    std::vector<std::thread> paginas;
    for (int t = 0; t < 4; ++t)
      paginas.emplace_back([&] {
        while (!fim) {
          std::lock_guard<std::recursive_mutex> trava(g.Trava());
          for (TInformacoesBanco* r : g.FDadosCampos()) EXPECT_FALSE(r->Ativo) << r->ID;
          ++coletas;
        }
      });
    for (int i = 0; i < 20; ++i) {
      g.PFinalizaBancos();
      g.PInicializa();
      for (int k = 0; k < 61; ++k) g.tmrVerificaTimer();
    }
    fim = true;
    for (auto& t : paginas) t.join();
    EXPECT_GT(coletas.load(), 0);
  }
  PDestroiLog();
}
