// The service program as a real process: start, stop by signal, failed
// start, switched-off log, install and uninstall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/BlocosReadme.h"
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

namespace {
// Runs `corpo` under /bin/sh in a private mount namespace whose
// /etc/systemd/system is an empty tmpfs, so the host's systemd is never
// touched. Returns the status (77: no namespace here).
int FExecutaEmNamespace(const TDiretorioTemporario& dir, const std::string& corpo, std::string& saida,
                        std::string& erros) {
  dir.Escreve("instala.sh", "mount -t tmpfs sentrova /etc/systemd/system || exit 77\n" + corpo);
  int status = FExecutaAteOFim({"/usr/bin/unshare", "-m", "/bin/sh", dir / "instala.sh"}, dir.Caminho(),
                               &saida, &erros);
  if (erros.find("unshare failed") != std::string::npos) return 77;
  return status;
}

std::string FAspasShell(const std::string& texto) {
  std::string r = "'";
  for (char c : texto) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}
}  // namespace

// With the system's own systemctl on PATH: the unit is written and enabled
// (its link made), a second install fails as on Windows ("already exists")
// and leaves the unit as it was, uninstall disables it and removes both.
TEST_F(Servico, InstalaEDesinstalaUmaUnidadeSystemd) {
  const std::string unidade = "/etc/systemd/system/SvVardonService.service";
  const std::string link = "/etc/systemd/system/multi-user.target.wants/SvVardonService.service";
  std::string script =
      "'" + sentrova_ + "' /INSTALL /SILENT > install.out || exit 1\n"
      "cat " + unidade + "\n"
      "readlink " + link + " > link.out || exit 5\n"
      "cp " + unidade + " antes.service\n"
      "'" + sentrova_ + "' /INSTALL /SILENT 2> again-install.err && exit 6\n"
      "cmp -s " + unidade + " antes.service || exit 7\n"
      "'" + sentrova_ + "' -uninstall -Silent > uninstall.out || exit 2\n"
      "test ! -e " + unidade + " || exit 3\n"
      "test ! -e " + link + " -a ! -L " + link + " || exit 8\n"
      "'" + sentrova_ + "' /uninstall /silent 2> again.err && exit 4\n"
      "exit 0\n";
  std::string saida, erros;
  int status = FExecutaEmNamespace(dir_, script, saida, erros);
  if (status == 77) GTEST_SKIP() << "no mount namespace here: " << erros;
  ASSERT_EQ(status, 0) << saida << erros << dir_.Le("again-install.err");
  // The unit of the source tree, naming this program and the service's
  // description.
  EXPECT_EQ(saida, FUnidadeSystemd("\"" + sentrova_ + "\"",
                                   "FireBird Sentrova - supervisor de servidores FireBird. "
                                   "Copyright (c) 2026 equipe Sentrova."));
  EXPECT_THAT(saida, HasSubstr("\nType=notify\n"));
  EXPECT_THAT(saida, HasSubstr("\nWatchdogSec=60\n"));
  EXPECT_THAT(saida, HasSubstr("\nKillMode=process\n"));
  EXPECT_THAT(saida, HasSubstr("\nRestart=on-failure\n"));
  EXPECT_THAT(saida, HasSubstr("\nLimitNOFILE=65536\n"));
  EXPECT_THAT(saida, HasSubstr("\nTimeoutStopSec=60\n"));
  EXPECT_THAT(saida, HasSubstr("\nWantedBy=multi-user.target\n"));
  EXPECT_EQ(dir_.Le("link.out"), unidade + "\n");
  EXPECT_EQ(dir_.Le("install.out"), "");
  EXPECT_EQ(dir_.Le("uninstall.out"), "");
  EXPECT_THAT(dir_.Le("again-install.err"), HasSubstr("SvVardonService"));
  EXPECT_THAT(dir_.Le("again-install.err"), HasSubstr("already exists"));
  EXPECT_THAT(dir_.Le("again.err"), HasSubstr("SvVardonService"));

  // Each of the four runs adds only the log's first and last lines.
  std::vector<std::string> mensagens = FMensagensLog(Log());
  ASSERT_EQ(mensagens.size(), 8u) << Log();
  for (size_t i = 0; i < mensagens.size(); i += 2) {
    EXPECT_EQ(mensagens[i], "**** Log iniciado ****");
    EXPECT_EQ(mensagens[i + 1], "**** Log finalizado ****");
  }
}

// How the unit gets enabled and disabled: a systemctl found first on PATH (a
// recording stand-in) is asked to; with none on PATH, Sentrova makes and
// removes the multi-user.target.wants link itself. The executable lies in a
// directory whose name has a '%' and a blank: the unit names it so that
// systemd reads that same path back.
TEST_F(Servico, InstalacaoHabilitaPeloSystemctlDoPathOuPeloLink) {
  TDiretorioTemporario substituto;
  substituto.Escreve("systemctl", "#!/bin/sh\necho \"$*\" >> '" + substituto / "chamadas" + "'\n");
  std::filesystem::permissions(substituto / "systemctl", std::filesystem::perms::owner_all);
  TDiretorioTemporario semSystemctl;
  const std::string estranho = dir_ / "100% Sentrova dir/";
  std::filesystem::create_directory(estranho);
  const std::string programa = FCopiaPrograma("Sentrova", estranho);
  const std::string unidade = "/etc/systemd/system/SvVardonService.service";
  const std::string link = "/etc/systemd/system/multi-user.target.wants/SvVardonService.service";

  struct Caso {
    std::string nome, path;
    bool comSystemctl;
  };
  for (const Caso& c : {Caso{"systemctl no PATH", substituto.Caminho(), true},
                        Caso{"sem systemctl", semSystemctl.Caminho(), false}}) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove(substituto / "chamadas");
    std::string verifica =
        std::filesystem::exists("/usr/bin/systemd-analyze")
            ? "/usr/bin/systemd-analyze verify " + unidade + " > verify.out 2>&1 || exit 9\n"
            : std::string();
    std::string script =
        "PATH=" + FAspasShell(c.path) + " " + FAspasShell(programa) + " /INSTALL /SILENT || exit 1\n"
        "cat " + unidade + "\n"
        "readlink " + link + " > link.out; echo $? > link.status\n" + verifica +
        "PATH=" + FAspasShell(c.path) + " " + FAspasShell(programa) + " /UNINSTALL /SILENT || exit 2\n"
        "test ! -e " + unidade + " || exit 3\n"
        "test ! -L " + link + " || exit 4\n"
        "exit 0\n";
    std::string saida, erros;
    int status = FExecutaEmNamespace(dir_, script, saida, erros);
    if (status == 77) GTEST_SKIP() << "no mount namespace here: " << erros;
    ASSERT_EQ(status, 0) << saida << erros << dir_.Le("verify.out");
    std::string caminhoNaUnidade = estranho + "Sentrova";
    caminhoNaUnidade.replace(caminhoNaUnidade.find('%'), 1, "%%");
    EXPECT_THAT(saida, HasSubstr("\nExecStart=\"" + caminhoNaUnidade + "\"\n"));
    if (c.comSystemctl) {
      EXPECT_EQ(substituto.Le("chamadas"), "enable SvVardonService\ndisable SvVardonService\n");
      EXPECT_EQ(dir_.Le("link.status"), "1\n");  // the stand-in makes no link
    } else {
      EXPECT_EQ(dir_.Le("link.status"), "0\n");
      EXPECT_EQ(dir_.Le("link.out"), unidade + "\n");
    }
  }
}
