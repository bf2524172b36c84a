// Names in Sentrova.ini that Sentrova does not read, each told with the
// nearest name that it reads; and the switches of the Sentrova program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/IniFile.h"
#include "service/DiagnosticoConfiguracao.h"
#include "service/LinhaComandoSentrova.h"

namespace {
// "section|key|suggestion" for each name, in order.
std::vector<std::string> FDesconhecidos(const std::string& texto) {
  std::vector<std::string> nomes;
  for (const TNomeDesconhecido& n : FNomesDesconhecidos(TIniMemoria(texto)))
    nomes.push_back(n.Secao + (n.SecaoToda ? "" : "|" + n.Chave) + "|" + n.Sugestao);
  return nomes;
}
using V = std::vector<std::string>;
}  // namespace

TEST(DiagnosticoConfiguracao, CadaNomeDesconhecidoComONomeLidoMaisProximo) {
  struct Caso {
    const char* ini;
    V esperado;
  };
  const Caso casos[] = {
      // Every name that Sentrova reads, in any case: nothing to tell.
      {"[CONFIG]\nAUTORECOVER=1\nMANTAINANCEPORT=1\nMANTAINANCEBIND=x\nMAXCONNECTIONS=1\nCREDENTIALKEY=X\n"
       "PROBETIMEOUT=1\nSTOPTIMEOUT=1\nSTARTTIMEOUT=1\nrestartdelaymax=0\nMantainanceUser=x\nMANTAINANCEPASSWORD=x\n"
       "[restart]\ntime=\n[Alert]\ncommand=/x\nTIMEOUT=1\nCOOLDOWN=0\n"
       "[fb_A]\npath=x\nUrl=x\nPORT=1\nUSER_NAME=x\nPassword=x\n[FB_]\nPORT=1\n",
       V{}},
      // The page's section and key misspelt: the page would go to the defaults.
      {"[CONFG]\nMANTAINANCEPORT=5000\n", V{"CONFG|[CONFIG]"}},
      {"[CONFIG]\nMAINTENANCEPORT=5000\n", V{"CONFIG|MAINTENANCEPORT|MANTAINANCEPORT"}},
      // The page's credentials misspelt: the page would ask for none.
      {"[CONFIG]\nMAINTENANCEUSER=x\nMANTAINANCEPASWORD=y\n",
       V{"CONFIG|MAINTENANCEUSER|MANTAINANCEUSER", "CONFIG|MANTAINANCEPASWORD|MANTAINANCEPASSWORD"}},
      {"[Config]\nAUTORECOVR=0\nSTOPTIMEOUTS=3\n",
       V{"Config|AUTORECOVR|AUTORECOVER", "Config|STOPTIMEOUTS|STOPTIMEOUT"}},
      {"[CONFIG]\nRESTARTDELAYMAXS=0\n", V{"CONFIG|RESTARTDELAYMAXS|RESTARTDELAYMAX"}},
      // An instance section written otherwise would drop the instance.
      {"[FB-Principal]\nPATH=/x\n", V{"FB-Principal|[FB_Principal]"}},
      {"[fb Principal]\n", V{"fb Principal|[FB_Principal]"}},
      {"[FB]\n", V{"FB|[FB_<ID>]"}},
      {"[Principal]\nPORT=3051\n", V{"Principal|[FB_Principal]"}},
      {"[FBPrincipal]\n", V{"FBPrincipal|"}},
      // A key in the wrong section is named with the section that reads it.
      {"[CONFIG]\nTIME=04:30\n", V{"CONFIG|TIME|[RESTART] TIME"}},
      {"[FB_A]\nUSERNAME=x\nPASWORD=y\nMANTAINANCEPORT=1\n",
       V{"FB_A|USERNAME|USER_NAME", "FB_A|PASWORD|PASSWORD", "FB_A|MANTAINANCEPORT|[CONFIG] MANTAINANCEPORT"}},
      {"[RESTAR]\nTIME=\n", V{"RESTAR|[RESTART]"}},
      // The alert command's names misspelt: no command would run.
      {"[ALERTS]\nCOMMAND=/x\n", V{"ALERTS|[ALERT]"}},
      {"[ALERT]\nCOMAND=/x\nCOOLDOWM=5\nTIMEOUTS=1\n",
       V{"ALERT|COMAND|COMMAND", "ALERT|COOLDOWM|COOLDOWN", "ALERT|TIMEOUTS|TIMEOUT"}},
      {"[CONFIG]\nCOMMAND=/x\n", V{"CONFIG|COMMAND|[ALERT] COMMAND"}},
      // Nothing near: told without a suggestion, a section once.
      {"[LOG]\nAtivo=N\nOutra=1\n[CONFIG]\nXYZ=1\n", V{"LOG|", "CONFIG|XYZ|"}},
      // File order, a repeated section each time.
      {"[B]\n[CONFIG]\nK=1\n[B]\n", V{"B|", "CONFIG|K|", "B|"}},
  };
  for (const Caso& c : casos) EXPECT_EQ(FDesconhecidos(c.ini), c.esperado) << c.ini;
}

TEST(DiagnosticoConfiguracao, TextoNomeiaArquivoSecaoChaveESugestao) {
  EXPECT_EQ((TNomeDesconhecido{true, "CONFG", "", "[CONFIG]"}.Texto("/a/Sentrova.ini")),
            "Seção [CONFG] de \"/a/Sentrova.ini\" desconhecida: ignorada com suas chaves; seria [CONFIG]?");
  EXPECT_EQ((TNomeDesconhecido{false, "CONFIG", "MAINTENANCEPORT", "MANTAINANCEPORT"}.Texto("S.ini")),
            "Chave MAINTENANCEPORT da seção [CONFIG] de \"S.ini\" desconhecida: ignorada; seria MANTAINANCEPORT?");
  EXPECT_EQ((TNomeDesconhecido{true, "LOG", "", ""}.Texto("S.ini")),
            "Seção [LOG] de \"S.ini\" desconhecida: ignorada com suas chaves");
  EXPECT_EQ((TNomeDesconhecido{false, "CONFIG", "", ""}.Texto("S.ini")),
            "Chave vazia da seção [CONFIG] de \"S.ini\" desconhecida: ignorada");
}

TEST(DiagnosticoConfiguracao, DistanciaDeEdicao) {
  struct Caso {
    const char* a;
    const char* b;
    size_t distancia;
  };
  const Caso casos[] = {
      {"", "", 0},        {"", "abc", 3},       {"abc", "", 3},          {"CONFIG", "config", 0},
      {"CONFG", "CONFIG", 1}, {"PROT", "PORT", 1}, {"PORT", "PATH", 3},  {"ab", "ba", 1},
      {"MAINTENANCEPORT", "MANTAINANCEPORT", 3},  {"kitten", "sitting", 3},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(FDistanciaEdicao(c.a, c.b), c.distancia) << c.a << " / " << c.b;
    EXPECT_EQ(FDistanciaEdicao(c.b, c.a), c.distancia) << c.b << " / " << c.a;
  }
}

TEST(LinhaComandoSentrova, TabelaDasOpcoes) {
  using L = TLinhaComandoSentrova;
  struct Caso {
    V argumentos;
    L::TAcao acao;
  };
  const Caso casos[] = {
      {V{}, L::lcServico},
      {V{"/INSTALL"}, L::lcServico},
      {V{"-install", "/Silent"}, L::lcServico},
      {V{"/UNINSTALL", "-SILENT"}, L::lcServico},
      {V{"/SILENT"}, L::lcServico},
      {V{"/CHECK"}, L::lcVerifica},
      {V{"-check"}, L::lcVerifica},
      {V{"/check", "/silent"}, L::lcVerifica},
      {V{"/STATUS"}, L::lcStatus},
      {V{"-status"}, L::lcStatus},
      {V{"/?"}, L::lcUso},
      {V{"-?"}, L::lcUso},
      {V{"-h"}, L::lcUso},
      {V{"/H"}, L::lcUso},
      {V{"--help"}, L::lcUso},
      {V{"/HELP"}, L::lcUso},
      {V{"/INSTALL", "--help"}, L::lcUso},
      // Anything else never runs the service.
      {V{"--install"}, L::lcInvalida},
      {V{"/INSTAL"}, L::lcInvalida},
      {V{"--check"}, L::lcInvalida},
      {V{"install"}, L::lcInvalida},
      {V{"/"}, L::lcInvalida},
      {V{"-"}, L::lcInvalida},
      {V{""}, L::lcInvalida},
      {V{"/SILENT", "x"}, L::lcInvalida},
      {V{"--help", "x"}, L::lcInvalida},
      {V{"/CHECK", "/INSTALL"}, L::lcInvalida},
      {V{"/UNINSTALL", "/CHECK"}, L::lcInvalida},
      {V{"/STATUS", "/CHECK"}, L::lcInvalida},
      {V{"/INSTALL", "/status"}, L::lcInvalida},
  };
  for (const Caso& c : casos) {
    std::vector<char*> argv{const_cast<char*>("Sentrova")};
    for (const std::string& a : c.argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    const L linha = L::FInterpreta(static_cast<int>(argv.size()), argv.data());
    std::string descricao;
    for (const std::string& a : c.argumentos) descricao += "[" + a + "]";
    EXPECT_EQ(linha.Acao, c.acao) << descricao;
    EXPECT_EQ(linha.Erro.empty(), c.acao != L::lcInvalida) << descricao << linha.Erro;
  }
  // The switch not understood is named.
  char* argv[] = {const_cast<char*>("Sentrova"), const_cast<char*>("/CHECK"), const_cast<char*>("--frobnicate")};
  EXPECT_EQ(L::FInterpreta(3, argv).Erro, "opção desconhecida: --frobnicate");
}
