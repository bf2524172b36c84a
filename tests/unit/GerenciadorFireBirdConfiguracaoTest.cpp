/*
 * Checks how TDmGerenciadorFireBird turns Sentrova.ini into settings and a registry of instances.
 * The fixture writes the file into a temporary directory, has one supervisor read it, and the
 * tests look at the accessors and the registry. A reading is all or nothing: a refused file throws
 * and leaves the earlier settings and instances in place. An accepted one replaces them, and a
 * setting missing from the new file goes back to its default. The table tests depend on this,
 * since they reuse one supervisor from case to case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/Aplicacao.h"
#include "platform/TravaUnica.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"

namespace {

// Collects the IDs in registry order, which the tests compare with the order of the sections in
// the file. It also checks that each entry's ID is the one in its record.
std::vector<std::string> FIDs(const TDmGerenciadorFireBird& g) {
  std::vector<std::string> ids;
  for (const auto& entrada : g.Informacoes()) {
    EXPECT_EQ(entrada.ID, entrada.Registro->ID);
    ids.push_back(entrada.ID);
  }
  return ids;
}

// The keys an instance section needs to be accepted.
const std::string V = "URL=127.0.0.1\nPORT=1\n";
// The same for the n-th of several instances: each has a port and a PATH of
// its own.
std::string Vn(int n) { return "URL=127.0.0.1\nPORT=" + std::to_string(n) + "\nPATH=/fb" + std::to_string(n) + "\n"; }

// Each test gets a new directory and a supervisor that has read nothing yet.
class Configuracao : public testing::Test {
protected:
  // The supervisor logs the names it does not read.
  void SetUp() override { PConfiguraLog("Teste", dir.Caminho()); }
  // Runs before the members are destroyed, so the log is closed while dir still exists.
  void TearDown() override { PDestroiLog(); }

  // Replaces the whole file and reads it. An exception from the reading passes through, so tests
  // of refused files write with dir.Escreve and call PLeIni themselves.
  void PLe(const std::string& texto) {
    dir.Escreve("Sentrova.ini", texto);
    g.PLeIni();
  }

  // Must stay declared before g, whose initializer takes its path; members are initialized in the
  // order of declaration.
  TDiretorioTemporario dir;
  TDmGerenciadorFireBird g{dir.Caminho()};
};

TEST_F(Configuracao, ClasseEArquivoNoDiretorioDaAplicacao) {
  EXPECT_STREQ(g.ClassName(), "TDmGerenciadorFireBird");
  EXPECT_EQ(g.FArquivoConfiguracao(), dir / "Sentrova.ini");
  // Without a directory given, the supervisor looks beside the running executable.
  EXPECT_EQ(TDmGerenciadorFireBird().FArquivoConfiguracao(), FCaminhoAplicacao() + "Sentrova.ini");
  EXPECT_TRUE(g.Informacoes().Vazia());
}

// A missing file is no error: it reads as an empty configuration with the defaults.
TEST_F(Configuracao, SemArquivoLigaAutoRecoverPortaPadraoERegistroVazio) {
  g.PLeIni();
  EXPECT_TRUE(g.AutoRecover());
  EXPECT_EQ(g.PortaManutencao(), "4751");
  EXPECT_TRUE(g.Informacoes().Vazia());
}

// Nothing of the earlier reading survives the file's removal, unlike a file that is there but
// cannot be read, which throws and keeps everything.
TEST_F(Configuracao, ArquivoRemovidoEsvaziaORegistro) {
  PLe("[CONFIG]\nAUTORECOVER=0\nMANTAINANCEPORT=9000\n[FB_A]\n" + V);
  std::filesystem::remove(dir / "Sentrova.ini");
  g.PLeIni();
  EXPECT_TRUE(g.AutoRecover());
  EXPECT_EQ(g.PortaManutencao(), "4751");
  EXPECT_TRUE(g.Informacoes().Vazia());
}

TEST_F(Configuracao, SecoesDeInstancia) {
  struct Caso { std::string texto; std::vector<std::string> ids; };
  // The prefix FB_ is matched in any case and only at the start of the name; what follows is the
  // ID, kept as written, and it may be empty. Blanks inside the brackets are trimmed. A commented
  // header or one without its closing bracket opens no section.
  const Caso casos[] = {
      {"[fb_Main]\n" + V, {"Main"}},
      {"[FB_]\n" + V, {""}},
      {"[FBMain]\n[X_FB_1]\n[FB]\n[F]\n", {}},
      {"[ FB_A ]\n" + V, {"A"}},
      {"[CONFIG]\n[RESTART]\nTIME=04:30\n[Fb_x y]\n" + Vn(1) + "[OUTRA]\n[fB_2]\n" + Vn(2), {"x y", "2"}},
      {"[FB_B]\n" + Vn(1) + "[FB_A]\n" + Vn(2) + "[FB_C]\n" + Vn(3), {"B", "A", "C"}},
      {"; [FB_Z]\n[FB_Z\nFB_Y=1\n", {}},
  };
  for (const Caso& c : casos) {
    PLe(c.texto);
    EXPECT_EQ(FIDs(g), c.ids) << c.texto;
  }
}

TEST_F(Configuracao, AutoRecoverSoComUmExato) {
  struct Caso { const char* texto; bool ligado; };
  // Without the key the setting is on. With it, only the text 1, after blanks are trimmed, turns
  // it on, so 01, a quoted 1 and an empty value all turn it off. In the last case the second
  // [CONFIG] hides the first one's 0, and the default applies.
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
  // The port is neither checked nor converted by the reading: 080 keeps its zero and porta passes.
  // An empty value stays empty, and only a missing key gives 4751. The key is read only in the
  // spelling MANTAINANCEPORT.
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

TEST_F(Configuracao, EnderecoEMaximoDeConexoesDaPagina) {
  struct Caso { const char* texto; const char* endereco; int maximo; };
  // The address is kept as text, even when it is empty or not an address, while the maximum
  // becomes a number: 064 is 64.
  const Caso casos[] = {
      {"[CONFIG]\n", "0.0.0.0", 64},
      {"[CONFIG]\nMANTAINANCEBIND=127.0.0.1\nMAXCONNECTIONS=1\n", "127.0.0.1", 1},
      {"[CONFIG]\nMANTAINANCEBIND=nada\nMAXCONNECTIONS=2000\n", "nada", 2000},
      {"[CONFIG]\nMANTAINANCEBIND=\nMAXCONNECTIONS=064\n", "", 64},
  };
  for (const Caso& c : casos) {
    PLe(c.texto);
    EXPECT_EQ(g.EnderecoManutencao(), c.endereco) << c.texto;
    EXPECT_EQ(g.MaxConexoes(), c.maximo) << c.texto;
  }
}

TEST_F(Configuracao, MaximoDeConexoesQueNaoEInteiroPositivoLevantaEMantemTudo) {
  PLe("[CONFIG]\nMANTAINANCEPORT=9000\nMAXCONNECTIONS=10\n[FB_A]\nURL=localhost\nPORT=1\n");
  // 2147483648 is one more than a 32-bit int holds. A plus sign is refused too, though +5 could be
  // read as a number.
  for (const char* maximo : {"0", "-1", "+5", "", "abc", "1.5", "10 20", "2147483648", "99999999999"}) {
    // The port and the instance differ from those read before, so a reading applied in part would
    // show in the checks below.
    dir.Escreve("Sentrova.ini", std::string("[CONFIG]\nMANTAINANCEPORT=9001\nMAXCONNECTIONS=") + maximo +
                                    "\n[FB_B]\n");
    try {
      g.PLeIni();
      ADD_FAILURE() << "accepted '" << maximo << "'";
    } catch (const EErroConversao& e) {
      // The message must quote the refused value, even when it is empty.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + maximo + "'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(g.PortaManutencao(), "9000");
    EXPECT_EQ(g.MaxConexoes(), 10);
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"A"});
  }
  // The largest int is still accepted, and the supervisor reads normally after the refusals.
  PLe("[CONFIG]\nMAXCONNECTIONS=2147483647\n");
  EXPECT_EQ(g.MaxConexoes(), 2147483647);
}

TEST_F(Configuracao, CaminhoTerminaComOSeparadorDaPlataforma) {
  const std::string sep(1, FSeparadorDiretorio());
  // The separator of the other kind of platform, which does not count as an ending.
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
    PLe("[FB_A]\n" + V + c.linha + "\n");
    ASSERT_EQ(g.Informacoes().Count(), 1);
    EXPECT_EQ(g.FBuscaInformacoes("A")->Caminho, c.caminho) << c.linha;
  }
}

TEST_F(Configuracao, RegistroComValoresDecodificadosEStatusInicial) {
  // The credentials are written encoded, as the reading decodes them. Cru has a PATH of its own
  // because Vazio has none, and two instances without one would be refused as the same PATH.
  PLe("[FB_Principal]\nPATH=/opt/fb\nURL=127.0.0.1\nPORT=3051\nUSER_NAME=" + FEncriptaString("SYSDBA") +
      "\nPASSWORD=" + FEncriptaString("chave secreta") + "\n[FB_Vazio]\n" + V +
      "[FB_Cru]\nURL=127.0.0.1\nPORT=3\nPATH=/cru\nUSER_NAME=sysdba\n");
  ASSERT_EQ(FIDs(g), (std::vector<std::string>{"Principal", "Vazio", "Cru"}));
  const TInformacoesBanco& p = *g.FBuscaInformacoes("principal");
  EXPECT_EQ(p.ID, "Principal");
  EXPECT_EQ(p.Caminho, "/opt/fb" + std::string(1, FSeparadorDiretorio()));
  EXPECT_EQ(p.URL, "127.0.0.1");
  EXPECT_EQ(p.Porta, "3051");
  EXPECT_EQ(p.Usuario, "SYSDBA");
  EXPECT_EQ(p.Senha, "chave secreta");
  // The status fields start empty: the reading fills in only what the file configures.
  EXPECT_FALSE(p.Ativo);
  EXPECT_EQ(p.VersaoServidor, "");
  EXPECT_EQ(p.NumConexoes, 0);
  EXPECT_EQ(p.NumBancos, 0);
  EXPECT_EQ(p.GetBancosCount(), 0);

  const TInformacoesBanco& v = *g.FBuscaInformacoes("VAZIO");
  // Credentials missing from the section come out as empty strings.
  EXPECT_EQ(v.Usuario + v.Senha, "");
  const TInformacoesBanco& c = *g.FBuscaInformacoes("Cru");
  EXPECT_EQ(c.Porta, "3");
  // A value written in plain text is decoded all the same, so the record holds the result of
  // decoding it and not the text in the file.
  EXPECT_EQ(c.Usuario, FDecriptaString("sysdba"));
  EXPECT_EQ(g.FBuscaInformacoes("Outro"), nullptr);
}

TEST_F(Configuracao, ChaveRepetidaDaOUltimoValor) {
  // Key names are compared without regard to case, so port=2 replaces PORT=1.
  PLe("[FB_A]\nURL=127.0.0.1\nPORT=1\nport=2\n[CONFIG]\nMANTAINANCEPORT=1\nMANTAINANCEPORT=2\n");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Porta, "2");
  EXPECT_EQ(g.PortaManutencao(), "2");
}

TEST_F(Configuracao, NovaLeituraTrazAsEdicoesERegistrosNovos) {
  PLe("[FB_A]\n" + Vn(1) + "[FB_B]\n" + Vn(2));
  TInformacoesBanco* b = g.FBuscaInformacoes("B");
  // Stands in for the status of a running server, so that the second reading has something to
  // lose.
  b->Ativo = true;
  b->VersaoServidor = "LI-V3.0";
  b->NumConexoes = 4;
  b->NumBancos = 1;
  b->AdicionaBanco("/d/b.fdb");

  // Vn(2) already gives a port, and the later PORT=20 wins. A is gone, C is new, and the order
  // follows the new file.
  PLe("[FB_C]\n" + Vn(3) + "[FB_B]\n" + Vn(2) + "PORT=20\n");
  ASSERT_EQ(FIDs(g), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(g.FBuscaInformacoes("A"), nullptr);
  // Looked up again instead of reached through b, because a reading replaces the records. B keeps
  // its name but none of its earlier status.
  const TInformacoesBanco* novo = g.FBuscaInformacoes("B");
  EXPECT_EQ(novo->Porta, "20");
  EXPECT_FALSE(novo->Ativo);
  EXPECT_EQ(novo->VersaoServidor, "");
  EXPECT_EQ(novo->NumConexoes, 0);
  EXPECT_EQ(novo->NumBancos, 0);
  EXPECT_EQ(novo->GetBancosCount(), 0);
}

TEST_F(Configuracao, LimpaInformacoesEsvaziaORegistro) {
  PLe("[FB_A]\n" + Vn(1) + "[FB_B]\n" + Vn(2));
  // Empties the list and the lookup by ID together.
  g.PLimpaInformacoes();
  EXPECT_TRUE(g.Informacoes().Vazia());
  EXPECT_EQ(g.FBuscaInformacoes("A"), nullptr);
}

TEST_F(Configuracao, ArquivoIlegivelLevantaEMantemTudo) {
  PLe("[CONFIG]\nAUTORECOVER=0\nMANTAINANCEPORT=9000\n[FB_A]\nURL=127.0.0.1\nPORT=1\n");
  TInformacoesBanco* a = g.FBuscaInformacoes("A");
  std::filesystem::remove(dir / "Sentrova.ini");
  // A directory under the file's name exists but cannot be read as a file, which makes this an
  // error instead of a missing configuration.
  std::filesystem::create_directory(dir / "Sentrova.ini");

  EXPECT_THROW(g.PLeIni(), EErroArquivo);
  EXPECT_FALSE(g.AutoRecover());
  EXPECT_EQ(g.PortaManutencao(), "9000");
  ASSERT_EQ(FIDs(g), std::vector<std::string>{"A"});
  // The same pointer shows that the registry was left alone, not rebuilt with equal values.
  EXPECT_EQ(g.FBuscaInformacoes("A"), a);
  EXPECT_EQ(a->Porta, "1");
}

TEST_F(Configuracao, ChaveDeCredenciaisConfiguradaDecodificaOsValores) {
  // The values are encoded with the key that the file itself names; the reading must decode them
  // with that key and not with its default.
  PLe("[CONFIG]\nCREDENTIALKEY=SEGURO\n[FB_A]\n" + V + "USER_NAME=" + FEncriptaString("SYSDBA", "SEGURO") +
      "\nPASSWORD=" + FEncriptaString("segredo", "SEGURO") + "\n");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Usuario, "SYSDBA");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Senha, "segredo");
}

TEST_F(Configuracao, ChaveDeCredenciaisInvalidaLevantaEMantemTudo) {
  PLe("[CONFIG]\nMANTAINANCEPORT=9000\n[FB_A]\nURL=127.0.0.1\nPORT=1\n");
  // Refused are an empty key, one in lower case, one a letter short, one with a digit added and
  // one with a blank. The last has as many characters as the accepted key, so length alone does
  // not decide.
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


// A value that could start or stop the wrong server, or split into several
// arguments of a command line, fails the reading: the message names the
// section and quotes the value, and nothing read before changes.
TEST_F(Configuracao, ValoresQuePoderiamAtingirOutroServidorSaoRecusados) {
  // corpo is the body of the section, and citado the key with its value in quotes, as the message
  // must show them.
  struct Caso { std::string secao, corpo, citado; };
  // The ports around the range 1 to 65535 are refused, as are signs and anything after the digits.
  // Quotes in the file belong to the value, so a quoted port is refused and its own quotes appear
  // inside the message's. 86401 is one second more than the day RESTARTDELAYMAX may reach.
  const Caso casos[] = {
      {"FB_P", "URL=127.0.0.1\nPORT=\n", "PORT \"\""},
      {"FB_P", "URL=127.0.0.1\n", "PORT \"\""},
      {"FB_P", "URL=127.0.0.1\nPORT=abc\n", "PORT \"abc\""},
      {"FB_P", "URL=127.0.0.1\nPORT=0\n", "PORT \"0\""},
      {"FB_P", "URL=127.0.0.1\nPORT=65536\n", "PORT \"65536\""},
      {"FB_P", "URL=127.0.0.1\nPORT=3050 -x\n", "PORT \"3050 -x\""},
      {"FB_P", "URL=127.0.0.1\nPORT=\" 3050\"\n", "PORT \"\" 3050\"\""},
      {"FB_P", "URL=127.0.0.1\nPORT=-1\n", "PORT \"-1\""},
      {"FB_P", "URL=127.0.0.1\nPORT=+3050\n", "PORT \"+3050\""},
      {"FB_P", "URL=127.0.0.1\nPORT=99999999999999999999\n", "PORT \"99999999999999999999\""},
      {"fb_u", "PORT=1\n", "URL \"\""},
      {"fb_u", "URL=\nPORT=1\n", "URL \"\""},
      {"fb_u", "URL=a b\nPORT=1\n", "URL \"a b\""},
      {"fb_u", "URL=a\"b\nPORT=1\n", "URL \"a\"b\""},
      {"fb_u", "URL=a'b\nPORT=1\n", "URL \"a'b\""},
      {"fb_u", "URL=a\tb\nPORT=1\n", "URL \"a\tb\""},
      {"FB_C", "URL=127.0.0.1\nPORT=1\nPATH=/srv/\"fb\n", "PATH \"/srv/\"fb\""},
      {"CONFIG", "STOPTIMEOUT=0\n", "STOPTIMEOUT \"0\""},
      {"CONFIG", "STOPTIMEOUT=\n", "STOPTIMEOUT \"\""},
      {"CONFIG", "STOPTIMEOUT=1.5\n", "STOPTIMEOUT \"1.5\""},
      {"CONFIG", "STOPTIMEOUT=dez\n", "STOPTIMEOUT \"dez\""},
      {"CONFIG", "RESTARTDELAYMAX=-1\n", "RESTARTDELAYMAX \"-1\""},
      {"CONFIG", "RESTARTDELAYMAX=\n", "RESTARTDELAYMAX \"\""},
      {"CONFIG", "RESTARTDELAYMAX=86401\n", "RESTARTDELAYMAX \"86401\""},
      {"CONFIG", "RESTARTDELAYMAX=1m\n", "RESTARTDELAYMAX \"1m\""},
  };
  for (const Caso& c : casos) {
    // Starts each case from the same accepted state, with values other than the defaults so that a
    // reset would be noticed.
    PLe("[CONFIG]\nAUTORECOVER=0\nMANTAINANCEPORT=9000\n[FB_A]\n" + V);
    TInformacoesBanco* antes = g.FBuscaInformacoes("A");
    // The valid FB_Z comes first, so a reading that registered instances before it had checked the
    // whole file would leave Z behind.
    dir.Escreve("Sentrova.ini", "[FB_Z]\n" + V + "[" + c.secao + "]\n" + c.corpo);
    try {
      g.PLeIni();
      ADD_FAILURE() << "accepted [" << c.secao << "] " << c.corpo;
    } catch (const EErro& e) {
      std::string mensagem = e.what();
      // The section is named as the file writes it, so fb_u stays in lower case.
      EXPECT_NE(mensagem.find("\"" + c.secao + "\""), std::string::npos) << mensagem;
      EXPECT_NE(mensagem.find(c.citado), std::string::npos) << mensagem;
    }
    EXPECT_FALSE(g.AutoRecover());
    EXPECT_EQ(g.PortaManutencao(), "9000");
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"A"});
    EXPECT_EQ(g.FBuscaInformacoes("A"), antes);
  }
}

TEST_F(Configuracao, PortasEnderecosELimiteDeParadaAceitos) {
  // Before any reading the limit already has its default.
  EXPECT_EQ(g.LimiteParada(), std::chrono::seconds(20));
  // Both ends of the port range are accepted. 03050 is a valid port and keeps its text. A PATH may
  // hold a blank, which a URL may not.
  PLe("[CONFIG]\nSTOPTIMEOUT=7\n[FB_1]\nURL=localhost\nPORT=1\nPATH=/fb1\n[FB_2]\nURL=127.0.0.1\nPORT=65535\n"
      "[FB_3]\nURL=fb-3.example.com\nPORT=03050\nPATH=/srv/fb 3\n");
  EXPECT_EQ(FIDs(g), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(g.FBuscaInformacoes("3")->Porta, "03050");
  EXPECT_EQ(g.LimiteParada(), std::chrono::seconds(7));
  // STOPTIMEOUT is gone from this file, so the limit returns from 7 to 20 seconds.
  PLe("[FB_1]\n" + V);
  EXPECT_EQ(g.LimiteParada(), std::chrono::seconds(20));
}

// The most a start is held back: 60 s unless set; 0 (never held back) and
// up to a day are taken.
TEST_F(Configuracao, RecuoMaximoDosInicios) {
  EXPECT_EQ(g.RecuoMaximo(), std::chrono::seconds(60));
  // 0 and 86400 are the two ends of the accepted range.
  for (int segundos : {0, 1, 600, 86400}) {
    PLe("[CONFIG]\nRESTARTDELAYMAX=" + std::to_string(segundos) + "\n[FB_1]\n" + V);
    EXPECT_EQ(g.RecuoMaximo(), std::chrono::seconds(segundos));
  }
  PLe("[FB_1]\n" + V);
  EXPECT_EQ(g.RecuoMaximo(), std::chrono::seconds(60));
}

TEST_F(Configuracao, PrazoDaSondaEmSegundos) {
  struct Caso { const char* texto; int segundos; };
  // Blanks around the number are trimmed, and the key counts only in [CONFIG]: the 7 in another
  // section leaves the default of 3.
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
  PLe("[CONFIG]\nMANTAINANCEPORT=9000\nPROBETIMEOUT=5\n[FB_A]\nURL=127.0.0.1\nPORT=1\n");
  // Only a whole number of seconds from 1 up is taken; a unit, as in 3s, is refused.
  for (const char* prazo : {"", "abc", "0", "-1", "1.5", "3s"}) {
    dir.Escreve("Sentrova.ini", std::string("[CONFIG]\nPROBETIMEOUT=") + prazo + "\n[FB_B]\n");
    try {
      g.PLeIni();
      ADD_FAILURE() << "accepted '" << prazo << "'";
    } catch (const EErroConversao& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + prazo + "'"), std::string::npos) << e.what();
    }
    // The earlier limit of 5 stays; a fall back to the default would give 3.
    EXPECT_EQ(g.PrazoSonda(), std::chrono::seconds(5));
    EXPECT_EQ(g.PortaManutencao(), "9000");
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"A"});
  }
}

// Two instance sections that are one instance, one installation or one
// server fail the reading, naming both sections; nothing read before changes.
TEST_F(Configuracao, InstanciasRepetidasSaoRecusadasNomeandoAsDuas) {
  // The directory is created so that both spellings of its path name something that exists.
  std::filesystem::create_directories(dir / "fb");
  const std::string fb = "PATH=" + dir / "fb" + "\n";
  // The / is applied before the +, so the path is built first and then joined to the key. Going
  // through .. spells the same directory another way.
  const std::string fbVolta = "PATH=" + dir / "fb/../fb" + "\n";
  struct Caso { std::string texto, primeira, segunda, motivo; };
  // Each pair clashes in one thing only. Names are compared without regard to case, ports as
  // numbers (03050 is 3050), and a missing PATH equals an empty one. Hosts are compared by their
  // resolved address, or by their lower-case text when they do not resolve. The sections need not
  // be neighbours: FB_X stands between two of them.
  const Caso casos[] = {
      {"[FB_Dup]\n" + Vn(1) + "[FB_dup]\n" + Vn(2), "FB_Dup", "FB_dup", "mesmo nome"},
      {"[FB_A]\n" + Vn(1) + "[FB_B]\n" + Vn(2) + "[FB_A]\n" + Vn(3), "FB_A", "FB_A", "mesmo nome"},
      {"[FB_A]\nURL=127.0.0.1\nPORT=1\n" + fb + "[FB_B]\nURL=127.0.0.1\nPORT=2\n" + fbVolta, "FB_A", "FB_B", "mesmo PATH"},
      {"[FB_A]\nURL=127.0.0.1\nPORT=1\n[FB_B]\nURL=127.0.0.1\nPORT=2\nPATH=\n", "FB_A", "FB_B", "mesmo PATH"},
      {"[FB_A]\nURL=localhost\nPORT=3050\nPATH=/a\n[FB_B]\nURL=127.0.0.1\nPORT=3050\nPATH=/b\n", "FB_A", "FB_B",
       "mesmo servidor \"127.0.0.1/3050\""},
      {"[FB_A]\nURL=LocalHost\nPORT=03050\nPATH=/a\n[FB_B]\nURL=localhost\nPORT=3050\nPATH=/b\n", "FB_A", "FB_B",
       "mesmo servidor \"127.0.0.1/3050\""},
      {"[FB_A]\nURL=Servidor.invalid\nPORT=1\nPATH=/a\n[FB_X]\n" + Vn(9) +
           "[FB_B]\nURL=servidor.INVALID\nPORT=1\nPATH=/b\n",
       "FB_A", "FB_B", "mesmo servidor \"servidor.invalid/1\""},
  };
  for (const Caso& c : casos) {
    PLe("[CONFIG]\nMANTAINANCEPORT=9000\n[FB_Antes]\n" + V);
    TInformacoesBanco* antes = g.FBuscaInformacoes("Antes");
    dir.Escreve("Sentrova.ini", c.texto);
    try {
      g.PLeIni();
      ADD_FAILURE() << "accepted " << c.texto;
    } catch (const EErro& e) {
      // rfind with position 0 gives 0 only when the message starts with this text, so what follows
      // the reason is left open. The section that comes first in the file is named first.
      EXPECT_EQ(std::string(e.what()).rfind("Configuração inválida: as seções \"" + c.primeira + "\" e \"" +
                                               c.segunda + "\" têm o " + c.motivo, 0),
                0u)
          << e.what();
    }
    EXPECT_EQ(g.PortaManutencao(), "9000");
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"Antes"});
    EXPECT_EQ(g.FBuscaInformacoes("Antes"), antes);
  }
}

// Instances that share only an address, only a port or only a PATH's
// beginning are distinct.
TEST_F(Configuracao, InstanciasDistintasSaoAceitas) {
  // A shares its address with B and its port with C, but no two share both. /fb is the beginning
  // of /fb_b and of /fb/c, so paths must be compared whole.
  PLe("[FB_A]\nURL=localhost\nPORT=3050\nPATH=/fb\n[FB_B]\nURL=localhost\nPORT=3051\nPATH=/fb_b\n"
      "[FB_C]\nURL=127.0.0.2\nPORT=3050\nPATH=/fb/c\n[FB_Dup1]\n" + Vn(1) + "[FB_Dup2]\n" + Vn(2));
  EXPECT_EQ(FIDs(g), (std::vector<std::string>{"A", "B", "C", "Dup1", "Dup2"}));
}

// A user name or password that the Services Manager client can never send
// fails the reading, naming the section and never quoting the password.
TEST_F(Configuracao, CredencialQueNuncaPodeSerEnviadaERecusada) {
  // 256 is one character over the longest accepted value, and 300 is well over it.
  const std::string senhaLonga(256, 's'), usuarioLongo(300, 'U');
  struct Caso { std::string usuario, senha; };
  const Caso casos[] = {{"SYSDBA", senhaLonga}, {usuarioLongo, "segredo"}};
  for (const Caso& c : casos) {
    PLe("[FB_Antes]\n" + V);
    // FB_Ok is valid and comes first, so the message has to name the second section, and Ok must
    // not stay registered.
    dir.Escreve("Sentrova.ini", "[FB_Ok]\n" + Vn(1) + "[FB_Longa]\n" + Vn(2) +
                                    "USER_NAME=" + FEncriptaString(c.usuario) + "\nPASSWORD=" +
                                    FEncriptaString(c.senha) + "\n");
    try {
      g.PLeIni();
      ADD_FAILURE() << c.usuario.size() << " " << c.senha.size();
    } catch (const EErro& e) {
      const std::string mensagem = e.what();
      EXPECT_EQ(mensagem.rfind("Configuração inválida na seção \"FB_Longa\": ", 0), 0u) << mensagem;
      // The password must not reach the message even when it is the reason for the refusal.
      EXPECT_EQ(mensagem.find(senhaLonga), std::string::npos);
    }
    EXPECT_EQ(FIDs(g), std::vector<std::string>{"Antes"});
  }
  // 255 characters, the most allowed, are accepted for the name and the password alike.
  PLe("[FB_A]\n" + V + "USER_NAME=" + FEncriptaString(std::string(255, 'U')) +
      "\nPASSWORD=" + FEncriptaString(std::string(255, 's')) + "\n");
  EXPECT_EQ(g.FBuscaInformacoes("A")->Senha, std::string(255, 's'));
}

// An address is named by what it resolves to; a name that does not resolve
// by its text in lower case.
TEST(ChaveEndereco, NomesDeUmEnderecoDaoUmaChave) {
  struct Caso { const char* endereco; const char* chave; };
  // Both spellings of localhost give the IPv4 address, while ::1 keeps a key of its own. Names
  // under .invalid are reserved and do not resolve, so that case falls back to the text in lower
  // case.
  const Caso casos[] = {
      {"localhost", "127.0.0.1"},
      {"LocalHost", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.2", "127.0.0.2"},
      {"::1", "::1"},
      {"Nao-Existe.invalid", "nao-existe.invalid"},
  };
  for (const Caso& c : casos) EXPECT_EQ(FChaveEndereco(c.endereco), c.chave) << c.endereco;
}

}  // namespace
