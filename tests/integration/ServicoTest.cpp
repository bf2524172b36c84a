// The service program as a real process: start, stop by signal, failed
// start, switched-off log, install and uninstall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::HasSubstr;

namespace {
class Servico : public ::testing::Test {
protected:
  void SetUp() override { sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho()); }
  std::string Log() const { return FLeArquivo(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")); }
  bool LogContem(const std::string& texto) const { return Log().find(texto) != std::string::npos; }

  TDiretorioTemporario dir_;
  std::string sentrova_;
};
}  // namespace

TEST_F(Servico, RodaAteOSinalDeParadaEDeixaOLogCompleto) {
  for (int sinal : {SIGTERM, SIGINT}) {
    std::filesystem::remove(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova"));
    TProcessoFilho p({sentrova_}, dir_.Caminho());
    ASSERT_TRUE(FEsperaAte([&] { return LogContem("Serviço inicializado."); })) << Log();
    EXPECT_TRUE(p.Rodando());
    p.Sinaliza(sinal);
    EXPECT_EQ(p.EsperaFim(), 0) << p.Erros();

    std::vector<TEntradaLog> entradas = FLeEntradasLog(Log());
    ASSERT_EQ(entradas.size(), 6u) << Log();
    EXPECT_EQ(entradas[0].mensagem, "**** Log iniciado ****");
    EXPECT_EQ(entradas[0].origem, "TLog" + std::string(28, ' '));
    EXPECT_EQ(entradas[1].mensagem, "Inicializando serviço.");
    EXPECT_EQ(entradas[1].origem, "TSvVardonService" + std::string(16, ' '));
    EXPECT_EQ(entradas[2].mensagem, "Inicializando gerenciador do sistema");
    EXPECT_EQ(entradas[3].mensagem, "Nenhuma reinicialização agendada.");
    EXPECT_EQ(entradas[4].mensagem, "Serviço inicializado.");
    EXPECT_EQ(entradas[5].mensagem, "**** Log finalizado ****");
    for (const TEntradaLog& e : entradas) EXPECT_EQ(e.nivel, "INFO  ");
    // The service thread starts the service; the main thread opens and closes the log.
    EXPECT_EQ(entradas[0].thread, entradas[5].thread);
    EXPECT_NE(entradas[1].thread, entradas[0].thread);
  }
}

TEST_F(Servico, LogDesligadoNaoCriaArquivo) {
  dir_.Escreve("Log.ini", "[LOG]\r\nAtivo=N\r\n");
  TProcessoFilho p({sentrova_}, dir_.Caminho());
  // Nothing shows that the start is over, so give it the same chance as above.
  FEsperaAte([] { return false; }, std::chrono::milliseconds(500));
  p.Sinaliza(SIGTERM);
  EXPECT_EQ(p.EsperaFim(), 0);
  EXPECT_FALSE(std::filesystem::exists(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")));
}

TEST_F(Servico, ConfiguracaoIlegivelFalhaOInicio) {
  std::filesystem::create_directory(dir_ / "Sentrova.ini");
  TProcessoFilho p({sentrova_}, dir_.Caminho());
  int status = p.EsperaFim();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_THAT(p.Erros(), HasSubstr("Erro ao inicializar o serviço:\r\n"));
  EXPECT_THAT(p.Erros(), HasSubstr("Sentrova.ini"));

  std::vector<TEntradaLog> entradas = FLeEntradasLog(Log());
  ASSERT_EQ(entradas.size(), 4u) << Log();
  EXPECT_EQ(entradas[1].mensagem, "Inicializando serviço.");
  EXPECT_EQ(entradas[2].nivel, "ERRO  ");
  EXPECT_THAT(entradas[2].mensagem, HasSubstr("Exceção EErroArquivo: "));
  EXPECT_EQ(entradas[3].mensagem, "**** Log finalizado ****");
}

TEST_F(Servico, LogQueNaoPodeSerCriadoEncerraComErro) {
  std::filesystem::create_directory(dir_ / "Log.ini");
  TProcessoFilho p({sentrova_}, dir_.Caminho());
  int status = p.EsperaFim();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_THAT(p.Erros(), HasSubstr("Log.ini"));
}

TEST_F(Servico, InstalaEDesinstalaUmaUnidadeSystemd) {
  // A private mount namespace with an empty unit directory keeps the host's
  // systemd untouched.
  std::string script =
      "mount -t tmpfs sentrova /etc/systemd/system || exit 77\n"
      "'" + sentrova_ + "' /INSTALL /SILENT > install.out || exit 1\n"
      "cat /etc/systemd/system/SvVardonService.service\n"
      "'" + sentrova_ + "' -uninstall -Silent > uninstall.out || exit 2\n"
      "test ! -e /etc/systemd/system/SvVardonService.service || exit 3\n"
      "'" + sentrova_ + "' /uninstall /silent 2> again.err && exit 4\n"
      "exit 0\n";
  dir_.Escreve("instala.sh", script);
  std::string saida, erros;
  int status = FExecutaAteOFim({"/usr/bin/unshare", "-m", "/bin/sh", dir_ / "instala.sh"},
                               dir_.Caminho(), &saida, &erros);
  if (status == 77 || erros.find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "no mount namespace here: " << erros;
  ASSERT_EQ(status, 0) << saida << erros;
  EXPECT_THAT(saida, HasSubstr("Description=FireBird Sentrova "));
  EXPECT_THAT(saida, HasSubstr("ExecStart=\"" + sentrova_ + "\""));
  EXPECT_EQ(dir_.Le("install.out"), "");
  EXPECT_EQ(dir_.Le("uninstall.out"), "");
  EXPECT_THAT(dir_.Le("again.err"), HasSubstr("SvVardonService"));

  // Each of the three runs adds only the log's first and last lines.
  std::vector<std::string> mensagens = FMensagensLog(Log());
  ASSERT_EQ(mensagens.size(), 6u) << Log();
  for (size_t i = 0; i < mensagens.size(); i += 2) {
    EXPECT_EQ(mensagens[i], "**** Log iniciado ****");
    EXPECT_EQ(mensagens[i + 1], "**** Log finalizado ****");
  }
}
