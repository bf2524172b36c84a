// The service program as a real process: start, stop by signal, failed
// start, switched-off log, install and uninstall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
class Servico : public ::testing::Test {
protected:
  void SetUp() override {
    sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho());
    dir_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + std::to_string(porta_) + "\r\n");
  }
  std::string Log() const { return FLeArquivo(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")); }
  bool LogContem(const std::string& texto) const { return Log().find(texto) != std::string::npos; }

  TDiretorioTemporario dir_;
  std::string sentrova_;
  TPortaReservada reservada_;
  int porta_ = reservada_.Numero();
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
    std::vector<std::string> linhas;
    for (const TEntradaLog& e : entradas) linhas.push_back(e.nivel + "|" + e.origem + "|" + e.mensagem);
    auto origem = [](std::string nome) { return nome + std::string(32 - nome.size(), ' '); };
    EXPECT_THAT(linhas, ElementsAre("INFO  |" + origem("TLog") + "|**** Log iniciado ****",
                                    "INFO  |" + origem("TSvVardonService") + "|Inicializando serviço.",
                                    "INFO  |" + origem("TDmGerenciadorSistema") + "|Inicializando gerenciador do sistema",
                                    "INFO  |" + origem("TDmGerenciadorSistema") + "|Nenhuma reinicialização agendada.",
                                    "DEBUG |" + origem("TDmGerenciadorInterface") + "|Inicializando interface",
                                    "DEBUG |" + origem("TDmGerenciadorInterface") + "|Interface inicializada",
                                    "DEBUG |" + origem("TDmGerenciadorWeb") + "|Inicializando interface web",
                                    "INFO  |" + origem("TSvVardonService") + "|Serviço inicializado.",
                                    "INFO  |" + origem("TLog") + "|**** Log finalizado ****"))
        << Log();
    ASSERT_EQ(entradas.size(), 9u);
    // The service thread starts the service; the main thread opens and closes the log.
    EXPECT_EQ(entradas[0].thread, entradas[8].thread);
    EXPECT_NE(entradas[1].thread, entradas[0].thread);
  }
}

TEST_F(Servico, LogDesligadoNaoCriaArquivo) {
  dir_.Escreve("Log.ini", "[LOG]\r\nAtivo=N\r\n");
  TProcessoFilho p({sentrova_}, dir_.Caminho());
  // The status page listens once the start is over.
  ASSERT_TRUE(FEsperaAte([&] { return FPortaAberta(porta_); }));
  p.Sinaliza(SIGTERM);
  EXPECT_EQ(p.EsperaFim(), 0);
  EXPECT_FALSE(std::filesystem::exists(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")));
}

TEST_F(Servico, ConfiguracaoIlegivelFalhaOInicio) {
  std::filesystem::remove(dir_ / "Sentrova.ini");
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
