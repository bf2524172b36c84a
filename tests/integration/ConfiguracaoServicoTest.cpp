// The service program read as configured: the README's own Sentrova.ini
// (taken from README.md, only paths and ports replaced) on a real Firebird
// instance, files saved with a UTF-8 byte-order mark, and an executable whose
// path is longer than 255 characters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using std::chrono::seconds;

namespace {
const std::string Bom = "\xEF\xBB\xBF";

// The block under README's "## Configuration: `Sentrova.ini`" heading.
std::string FExemploDoReadme() {
  std::string readme = FLeArquivo(std::string(SENTROVA_SOURCE_DIR) + "/README.md");
  size_t titulo = readme.find("## Configuration: `Sentrova.ini`");
  if (titulo == std::string::npos) return std::string();
  size_t inicio = readme.find("```\n", titulo);
  if (inicio == std::string::npos) return std::string();
  inicio += 4;
  size_t fim = readme.find("```", inicio);
  return fim == std::string::npos ? std::string() : readme.substr(inicio, fim - inicio);
}

// Replaces the value of the one line "chave=..." of `texto`; false when
// there is not exactly one such line.
bool FTrocaValor(std::string& texto, const std::string& chave, const std::string& valor) {
  std::regex linha("(^|\n)" + chave + "=[^\n]*");
  auto n = std::distance(std::sregex_iterator(texto.begin(), texto.end(), linha), std::sregex_iterator());
  if (n != 1) return false;
  texto = std::regex_replace(texto, linha, "$1" + chave + "=" + valor);
  return true;
}

// A directory put first on PATH for the object's life, with a systemctl
// that writes down its arguments and refuses: a restart time in a
// configuration can never reach the host, and any try is seen.
class TSystemctlRecusa {
public:
  TSystemctlRecusa() {
    dir_.Escreve("systemctl", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/chamadas\"\nexit 1\n");
    std::filesystem::permissions(dir_ / "systemctl", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    anterior_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (dir_.Caminho() + ":" + anterior_).c_str(), 1);
  }
  ~TSystemctlRecusa() { setenv("PATH", anterior_.c_str(), 1); }
  // What systemctl was called with, one call a line.
  std::string Chamadas() const { return dir_.Le("chamadas"); }

private:
  TDiretorioTemporario dir_;
  std::string anterior_;
};
}  // namespace

// Copied as it stands, the sample supervises its instance and schedules no
// restart of the machine.
TEST(ConfiguracaoServico, ExemploDoReadmeIniciaOServicoEAInstanciaENaoReiniciaAMaquina) {
  std::string ini = FExemploDoReadme();
  ASSERT_THAT(ini, StartsWith("[CONFIG]\n")) << "README's sample not found";
  EXPECT_TRUE(std::regex_search(ini, std::regex("\n\\[RESTART\\]\n(;[^\n]*\n)*TIME=\n"))) << ini;
  TInstanciaFirebird fb;  // SYSDBA / masterkey, as the sample's credentials
  TPortaReservada pagina;
  ASSERT_TRUE(FTrocaValor(ini, "PATH", fb.Diretorio())) << ini;
  ASSERT_TRUE(FTrocaValor(ini, "PORT", fb.Porta())) << ini;
  ASSERT_TRUE(FTrocaValor(ini, "MANTAINANCEPORT", pagina.Texto())) << ini;

  TSystemctlRecusa systemctl;
  TDiretorioTemporario dir;
  std::string sentrova = FCopiaPrograma("Sentrova", dir.Caminho());
  FCopiaPrograma("Parvex", dir.Caminho());
  dir.Escreve("Sentrova.ini", ini);
  auto log = [&] { return FLeArquivo(FArquivoLogDeHoje(dir.Caminho(), "Sentrova")); };

  // Checked first, as the README says: every name is one Sentrova reads.
  std::string verificacao;
  EXPECT_EQ(FExecutaAteOFim({sentrova, "/CHECK"}, dir.Caminho(), &verificacao), 0) << verificacao;
  EXPECT_THAT(verificacao, HasSubstr("\nInstância Principal: 127.0.0.1:" + fb.Porta() + ", PATH " + fb.Diretorio()));
  EXPECT_THAT(verificacao, HasSubstr("\nReinicialização da máquina: nenhuma.\n0 erro(s), 0 alerta(s).\n"));

  TProcessoFilho p({sentrova}, dir.Caminho());
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << p.Erros() << log();
  ASSERT_TRUE(FEsperaAte([&] { return log().find("Serviço inicializado.") != std::string::npos; })) << log();
  EXPECT_THAT(log(), HasSubstr("Nenhuma reinicialização agendada."));
  EXPECT_THAT(log(), Not(HasSubstr("Reinicialização agendada para ")));
  // The status page on the configured port shows the instance answering with
  // the sample's credentials.
  TRespostaBruta resposta = FEnviaBruto(static_cast<uint16_t>(pagina.Numero()), FMontaPedido("GET", "/"));
  ASSERT_THAT(resposta.Bytes, StartsWith("HTTP/1.1 200 OK")) << resposta.Bytes;
  EXPECT_THAT(resposta.Bytes, HasSubstr("<tr><td>Principal</td><td>127.0.0.1</td><td>" + fb.Porta() +
                                        "</td><td>S</td>"));

  // The stop runs Parvex with the same credentials: the server goes.
  p.Sinaliza(SIGTERM);
  EXPECT_EQ(p.EsperaFim(seconds(30)), 0) << p.Erros();
  EXPECT_TRUE(fb.AguardaPortaFechada(seconds(30)));
  EXPECT_EQ(systemctl.Chamadas(), "");
}

// A byte-order mark hides no section: the first section of Sentrova.ini
// (here one that fails the start) is read, and Log.ini's switches the log off.
TEST(ConfiguracaoServico, MarcaDeOrdemEmSentrovaIniELogIni) {
  TPortaReservada pagina;
  {
    TDiretorioTemporario dir;
    std::string sentrova = FCopiaPrograma("Sentrova", dir.Caminho());
    dir.Escreve("Sentrova.ini", Bom + "[RESTART]\r\nTIME=abc\r\n[CONFIG]\r\nMANTAINANCEPORT=" + pagina.Texto() + "\r\n");
    TProcessoFilho p({sentrova}, dir.Caminho());
    EXPECT_GT(p.EsperaFim(), 0);
    EXPECT_THAT(p.Erros(), HasSubstr("Erro ao inicializar o serviço:\r\n'abc'"));
  }
  {
    TDiretorioTemporario dir;
    std::string sentrova = FCopiaPrograma("Sentrova", dir.Caminho());
    dir.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + pagina.Texto() + "\r\n");
    dir.Escreve("Log.ini", Bom + "[LOG]\r\nAtivo=N\r\n");
    TProcessoFilho p({sentrova}, dir.Caminho());
    ASSERT_TRUE(FEsperaAte([&] { return FPortaAberta(pagina.Numero()); })) << p.Erros();
    p.Sinaliza(SIGTERM);
    EXPECT_EQ(p.EsperaFim(), 0);
    EXPECT_FALSE(std::filesystem::exists(FArquivoLogDeHoje(dir.Caminho(), "Sentrova")));
  }
}

// The configuration and the log are found beside an executable whose path
// is longer than 255 characters. Every directory above it holds a
// configuration that fails the start, so a path cut short fails the test
// rather than reading the defaults.
TEST(ConfiguracaoServico, CaminhoDoExecutavelComMaisDe255Caracteres) {
  TDiretorioTemporario raiz;
  std::string dir = raiz.Caminho();
  while (dir.size() < 300) {
    PEscreveArquivo(dir + "Sentrova.ini", "[RESTART]\r\nTIME=caminho-cortado\r\n");
    dir += std::string(40, 'd') + "/";
    std::filesystem::create_directory(dir);
  }
  std::string sentrova = FCopiaPrograma("Sentrova", dir);
  ASSERT_GT(sentrova.size(), 255u);
  TPortaReservada pagina;
  PEscreveArquivo(dir + "Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + pagina.Texto() + "\r\n");
  TProcessoFilho p({sentrova}, dir);
  std::string arquivoLog = FArquivoLogDeHoje(dir, "Sentrova");
  ASSERT_TRUE(FEsperaAte([&] { return FLeArquivo(arquivoLog).find("Serviço inicializado.") != std::string::npos; }))
      << p.Erros();
  EXPECT_TRUE(FPortaAberta(pagina.Numero()));
  p.Sinaliza(SIGTERM);
  EXPECT_EQ(p.EsperaFim(), 0) << p.Erros();
  EXPECT_THAT(FMensagensLog(FLeArquivo(arquivoLog)).back(), "**** Log finalizado ****");
}
