#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "platform/Aplicacao.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"

namespace {

std::vector<std::string> FIDs(const TDmGerenciadorFireBird& g) {
  std::vector<std::string> ids;
  for (const auto& entrada : g.Informacoes()) {
    EXPECT_EQ(entrada.ID, entrada.Registro->ID);
    ids.push_back(entrada.ID);
  }
  return ids;
}

class Configuracao : public testing::Test {
protected:
  void PLe(const std::string& texto) {
    dir.Escreve("Sentrova.ini", texto);
    g.PLeIni();
  }

  TDiretorioTemporario dir;
  TDmGerenciadorFireBird g{dir.Caminho()};
};

TEST_F(Configuracao, ClasseEArquivoNoDiretorioDaAplicacao) {
  EXPECT_STREQ(g.ClassName(), "TDmGerenciadorFireBird");
  EXPECT_EQ(g.FArquivoConfiguracao(), dir / "Sentrova.ini");
  EXPECT_EQ(TDmGerenciadorFireBird().FArquivoConfiguracao(), FCaminhoAplicacao() + "Sentrova.ini");
  EXPECT_TRUE(g.Informacoes().Vazia());
}

TEST_F(Configuracao, SemArquivoLigaAutoRecoverPortaPadraoERegistroVazio) {
  g.PLeIni();
  EXPECT_TRUE(g.AutoRecover());
  EXPECT_EQ(g.PortaManutencao(), "4751");
  EXPECT_TRUE(g.Informacoes().Vazia());
}

TEST_F(Configuracao, ArquivoRemovidoEsvaziaORegistro) {
  PLe("[CONFIG]\nAUTORECOVER=0\nMANTAINANCEPORT=9000\n[FB_A]\n");
  std::filesystem::remove(dir / "Sentrova.ini");
  g.PLeIni();
  EXPECT_TRUE(g.AutoRecover());
  EXPECT_EQ(g.PortaManutencao(), "4751");
  EXPECT_TRUE(g.Informacoes().Vazia());
}

TEST_F(Configuracao, SecoesDeInstancia) {
  struct Caso { const char* texto; std::vector<std::string> ids; };
  const Caso casos[] = {
      {"[fb_Main]\n", {"Main"}},
      {"[FB_]\n", {""}},
      {"[FBMain]\n[X_FB_1]\n[FB]\n[F]\n", {}},
      {"[ FB_A ]\n", {"A"}},
      {"[CONFIG]\n[RESTART]\nTIME=04:30\n[Fb_x y]\n[OUTRA]\n[fB_2]\n", {"x y", "2"}},
      {"[FB_B]\n[FB_A]\n[FB_C]\n", {"B", "A", "C"}},
      {"; [FB_Z]\n[FB_Z\nFB_Y=1\n", {}},
  };
  for (const Caso& c : casos) {
    PLe(c.texto);
    EXPECT_EQ(FIDs(g), c.ids) << c.texto;
  }
}

TEST_F(Configuracao, AutoRecoverSoComUmExato) {
  struct Caso { const char* texto; bool ligado; };
  const Caso casos[] = {
      {"", true},
      {"[CONFIG]\n", true},
      {"[CONFIG]\nAUTORECOVER=1\n", true},
      {"[CONFIG]\nAUTORECOVER = \t1  \n", true},
      {"[config]\nautorecover=1\n", true},
      {"[CONFIG]\nAUTORECOVER=0\n", false},
      {"[CONFIG]\nAUTORECOVER=\n", false},
      {"[CONFIG]\nAUTORECOVER=true\n", false},
      {"[CONFIG]\nAUTORECOVER=01\n", false},
      {"[CONFIG]\nAUTORECOVER=\"1\"\n", false},
      {"[CONFIG]\nAUTORECOVER=0\n[CONFIG]\nX=1\n", true},
  };
  for (const Caso& c : casos) {
    PLe(c.texto);
    EXPECT_EQ(g.AutoRecover(), c.ligado) << c.texto;
  }
}

TEST_F(Configuracao, PortaManutencaoComoTexto) {
  struct Caso { const char* texto; const char* porta; };
  const Caso casos[] = {
      {"[CONFIG]\n", "4751"},
      {"[CONFIG]\nMANTAINANCEPORT=8080\n", "8080"},
      {"[CONFIG]\nMANTAINANCEPORT= 080 \n", "080"},
      {"[CONFIG]\nMANTAINANCEPORT=porta\n", "porta"},
      {"[CONFIG]\nMANTAINANCEPORT=\n", ""},
      {"[CONFIG]\nMAINTENANCEPORT=8080\n", "4751"},
  };
  for (const Caso& c : casos) {
    PLe(c.texto);
    EXPECT_EQ(g.PortaManutencao(), c.porta) << c.texto;
  }
}

TEST_F(Configuracao, CaminhoTerminaComOSeparadorDaPlataforma) {
  const std::string sep(1, FSeparadorDiretorio());
  const std::string outro = sep == "/" ? "\\" : "/";
  struct Caso { std::string linha; std::string caminho; };
  const Caso casos[] = {
      {"PATH=D:" + sep + "fb", "D:" + sep + "fb" + sep},
      {"PATH=D:" + sep + "fb" + sep, "D:" + sep + "fb" + sep},
      {"PATH=D:" + outro + "fb" + outro, "D:" + outro + "fb" + outro + sep},
      {"PATH=" + sep, sep},
      {"PATH=", sep},
      {"", sep},
  };
  for (const Caso& c : casos) {
    PLe("[FB_A]\n" + c.linha + "\n");
    ASSERT_EQ(g.Informacoes().Count(), 1);
    EXPECT_EQ(g.FBuscaInformacoes("A")->Caminho, c.caminho) << c.linha;
  }
}

TEST_F(Configuracao, RegistroComValoresDecodificadosEStatusInicial) {
  PLe("[FB_Principal]\nPATH=/opt/fb\nURL=127.0.0.1\nPORT=3051\nUSER_NAME=" + FEncriptaString("SYSDBA") +
      "\nPASSWORD=" + FEncriptaString("chave secreta") + "\n[FB_Vazio]\n[FB_Cru]\nPORT=abc\nUSER_NAME=sysdba\n");
  ASSERT_EQ(FIDs(g), (std::vector<std::string>{"Principal", "Vazio", "Cru"}));
  const TInformacoesBanco& p = *g.FBuscaInformacoes("principal");
  EXPECT_EQ(p.ID, "Principal");
  EXPECT_EQ(p.Caminho, "/opt/fb" + std::string(1, FSeparadorDiretorio()));
  EXPECT_EQ(p.URL, "127.0.0.1");
  EXPECT_EQ(p.Porta, "3051");
  EXPECT_EQ(p.Usuario, "SYSDBA");
  EXPECT_EQ(p.Senha, "chave secreta");
  EXPECT_FALSE(p.Ativo);
  EXPECT_EQ(p.VersaoServidor, "");
  EXPECT_EQ(p.NumConexoes, 0);
  EXPECT_EQ(p.NumBancos, 0);
  EXPECT_EQ(p.GetBancosCount(), 0);

  const TInformacoesBanco& v = *g.FBuscaInformacoes("VAZIO");
  EXPECT_EQ(v.URL + v.Porta + v.Usuario + v.Senha, "");
  const TInformacoesBanco& c = *g.FBuscaInformacoes("Cru");
  EXPECT_EQ(c.Porta, "abc");
  EXPECT_EQ(c.Usuario, FDecriptaString("sysdba"));
  EXPECT_EQ(g.FBuscaInformacoes("Outro"), nullptr);
}

TEST_F(Configuracao, SecoesRepetidasDaoDuasEntradasComOsValoresDaUltima) {
  PLe("[FB_A]\nURL=primeira\nPORT=1\n[FB_B]\n[fb_a]\nURL=segunda\n");
  ASSERT_EQ(FIDs(g), (std::vector<std::string>{"A", "B", "a"}));
  const TInformacoesBanco* primeiro = g.Informacoes().begin()->Registro.get();
  const TInformacoesBanco* ultimo = (g.Informacoes().end() - 1)->Registro.get();
  for (const TInformacoesBanco* r : {primeiro, ultimo}) {
    EXPECT_EQ(r->URL, "segunda");
    EXPECT_EQ(r->Porta, "");  // only the last occurrence is read
  }
  EXPECT_EQ(g.FBuscaInformacoes("A"), primeiro);
  EXPECT_EQ(g.FBuscaInformacoes("a"), primeiro);
}

TEST_F(Configuracao, ChaveRepetidaDaOUltimoValor) {
  PLe("[FB_A]\nPORT=1\nport=2\n[CONFIG]\nMANTAINANCEPORT=1\nMANTAINANCEPORT=2\n");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Porta, "2");
  EXPECT_EQ(g.PortaManutencao(), "2");
}

TEST_F(Configuracao, NovaLeituraTrazAsEdicoesERegistrosNovos) {
  PLe("[FB_A]\nPORT=1\n[FB_B]\nPORT=2\n");
  TInformacoesBanco* b = g.FBuscaInformacoes("B");
  b->Ativo = true;
  b->VersaoServidor = "LI-V3.0";
  b->NumConexoes = 4;
  b->NumBancos = 1;
  b->AdicionaBanco("/d/b.fdb");

  PLe("[FB_C]\nPORT=3\n[FB_B]\nPORT=20\n");
  ASSERT_EQ(FIDs(g), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(g.FBuscaInformacoes("A"), nullptr);
  const TInformacoesBanco* novo = g.FBuscaInformacoes("B");
  EXPECT_EQ(novo->Porta, "20");
  EXPECT_FALSE(novo->Ativo);
  EXPECT_EQ(novo->VersaoServidor, "");
  EXPECT_EQ(novo->NumConexoes, 0);
  EXPECT_EQ(novo->NumBancos, 0);
  EXPECT_EQ(novo->GetBancosCount(), 0);
}

TEST_F(Configuracao, LimpaInformacoesEsvaziaORegistro) {
  PLe("[FB_A]\n[FB_B]\n");
  g.PLimpaInformacoes();
  EXPECT_TRUE(g.Informacoes().Vazia());
  EXPECT_EQ(g.FBuscaInformacoes("A"), nullptr);
}

TEST_F(Configuracao, ArquivoIlegivelLevantaEMantemTudo) {
  PLe("[CONFIG]\nAUTORECOVER=0\nMANTAINANCEPORT=9000\n[FB_A]\nPORT=1\n");
  TInformacoesBanco* a = g.FBuscaInformacoes("A");
  std::filesystem::remove(dir / "Sentrova.ini");
  std::filesystem::create_directory(dir / "Sentrova.ini");

  EXPECT_THROW(g.PLeIni(), EErroArquivo);
  EXPECT_FALSE(g.AutoRecover());
  EXPECT_EQ(g.PortaManutencao(), "9000");
  ASSERT_EQ(FIDs(g), std::vector<std::string>{"A"});
  EXPECT_EQ(g.FBuscaInformacoes("A"), a);
  EXPECT_EQ(a->Porta, "1");
}

TEST_F(Configuracao, ChaveDeCredenciaisConfiguradaDecodificaOsValores) {
  PLe("[CONFIG]\nCREDENTIALKEY=SEGURO\n[FB_A]\nUSER_NAME=" + FEncriptaString("SYSDBA", "SEGURO") +
      "\nPASSWORD=" + FEncriptaString("segredo", "SEGURO") + "\n");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Usuario, "SYSDBA");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Senha, "segredo");
}

TEST_F(Configuracao, ChaveDeCredenciaisInvalidaLevantaEMantemTudo) {
  PLe("[CONFIG]\nMANTAINANCEPORT=9000\n[FB_A]\nPORT=1\n");
  for (const char* chave : {"", "seguro", "SEGUR", "SEGURO1", "SEG RO"}) {
    dir.Escreve("Sentrova.ini", std::string("[CONFIG]\nCREDENTIALKEY=") + chave + "\n[FB_B]\n");
    try {
      g.PLeIni();
      ADD_FAILURE() << "accepted '" << chave << "'";
    } catch (const EErroConversao& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + chave + "'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(g.PortaManutencao(), "9000");
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"A"});
  }
}

TEST_F(Configuracao, PrazoDaSondaEmSegundos) {
  struct Caso { const char* texto; int segundos; };
  const Caso casos[] = {
      {"", 3},
      {"[CONFIG]\n", 3},
      {"[CONFIG]\nPROBETIMEOUT=1\n", 1},
      {"[CONFIG]\nPROBETIMEOUT= 10 \n", 10},
      {"[OUTRA]\nPROBETIMEOUT=7\n", 3},
  };
  for (const Caso& c : casos) {
    PLe(c.texto);
    EXPECT_EQ(g.PrazoSonda(), std::chrono::seconds(c.segundos)) << c.texto;
  }
}

TEST_F(Configuracao, PrazoDaSondaInvalidoLevantaEMantemTudo) {
  PLe("[CONFIG]\nMANTAINANCEPORT=9000\nPROBETIMEOUT=5\n[FB_A]\nPORT=1\n");
  for (const char* prazo : {"", "abc", "0", "-1", "1.5", "3s"}) {
    dir.Escreve("Sentrova.ini", std::string("[CONFIG]\nPROBETIMEOUT=") + prazo + "\n[FB_B]\n");
    try {
      g.PLeIni();
      ADD_FAILURE() << "accepted '" << prazo << "'";
    } catch (const EErroConversao& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + prazo + "'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(g.PrazoSonda(), std::chrono::seconds(5));
    EXPECT_EQ(g.PortaManutencao(), "9000");
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"A"});
  }
}

}  // namespace
