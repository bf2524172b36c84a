// The service program with a restart time configured: at the first timer
// tick after that time it runs `systemctl reboot`. The systemctl it finds is a
// recording stand-in (the only one on PATH) that refuses, and the program
// runs in a PID namespace of its own, so a stray restart cannot reach the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/Processo.h"
#include "service/GerenciadorSistema.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/ProgramaSubstituto.h"

using ::testing::ElementsAre;

namespace {

// The pid of a direct child of `pai`, or 0.
pid_t FFilhoDe(pid_t pai) {
  for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
    std::string nome = entrada.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string estado = FLeArquivo(entrada.path().string() + "/status");
    size_t pos = estado.find("\nPPid:\t");
    if (pos != std::string::npos && std::stoi(estado.substr(pos + 7)) == pai) return std::stoi(nome);
  }
  return 0;
}

std::string FHoraMinutoSegundo(TDataHora momento) {
  std::chrono::hh_mm_ss<std::chrono::seconds> hora{
      std::chrono::floor<std::chrono::seconds>(momento - std::chrono::floor<std::chrono::days>(momento))};
  char texto[16];
  std::snprintf(texto, sizeof texto, "%02d:%02d:%02d", static_cast<int>(hora.hours().count()),
                static_cast<int>(hora.minutes().count()), static_cast<int>(hora.seconds().count()));
  return texto;
}

}  // namespace

// The real service in a PID namespace of its own, with a restart scheduled
// a few seconds ahead (so the first 30-second tick already lies after it).
class ReinicioAgendado : public ::testing::Test {
protected:
  // Writes Sentrova.ini and starts the service; skips the test where no PID
  // namespace can be made.
  void PInicia(std::chrono::seconds antecedencia) {
    alvo_ = std::chrono::floor<std::chrono::seconds>(FDataHoraAtual()) + antecedencia;
    dir_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + reservada_.Texto() +
                                     "\r\n[RESTART]\r\nTIME=" + FHoraMinutoSegundo(alvo_) + "\r\n");
    unshare_ = std::make_unique<TProcessoFilho>(
        std::vector<std::string>{"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child", sentrova_},
        dir_.Caminho());
    bool iniciou = FEsperaAte([&] { return (servico_ = FFilhoDe(unshare_->Pid())) != 0 || !unshare_->Rodando(); });
    if (!unshare_->Rodando()) GTEST_SKIP() << "no PID namespace here: " << unshare_->Erros();
    ASSERT_TRUE(iniciou && servico_ != 0);
  }
  std::string Log() const { return FLeArquivo(arquivoLog_); }

  TDiretorioTemporario dir_;
  const std::string sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho());
  const std::string arquivoLog_ = FArquivoLogDeHoje(dir_.Caminho(), "Sentrova");
  TPortaReservada reservada_;
  TDataHora alvo_{};
  std::unique_ptr<TProcessoFilho> unshare_;
  pid_t servico_ = 0;
};

TEST_F(ReinicioAgendado, ServicoPedeAReinicializacaoNaHoraELogaARecusa) {
  TProgramaSubstituto systemctl("systemctl", 1);
  ASSERT_EQ(FLocalizaNoPath("systemctl"), systemctl.Caminho());
  PInicia(std::chrono::seconds{5});
  if (IsSkipped() || HasFatalFailure()) return;
  auto log = [&] { return Log(); };

  ASSERT_TRUE(FEsperaAte([&] { return log().find("Reinicialização falhou.") != std::string::npos; },
                         std::chrono::seconds(90)))
      << log();
  EXPECT_EQ(systemctl.Chamadas(), std::vector<std::string>{"reboot"});

  kill(servico_, SIGTERM);
  EXPECT_EQ(unshare_->EsperaFim(), 0) << unshare_->Erros();

  std::vector<TEntradaLog> entradas = FLeEntradasLog(log());
  std::vector<std::string> agendador;
  for (const TEntradaLog& e : entradas)
    if (e.origem.rfind("TDmGerenciadorSistema ", 0) == 0) agendador.push_back(e.nivel + " " + e.mensagem);
  ASSERT_EQ(agendador.size(), 4u) << log();
  EXPECT_EQ(agendador[0], "INFO   Inicializando gerenciador do sistema");
  EXPECT_EQ(agendador[1], "INFO   Reinicialização agendada para " + FFormataDataHora(alvo_));
  EXPECT_THAT(agendador[2], ::testing::StartsWith("INFO   Reiniciando o sistema às "));
  EXPECT_EQ(agendador[3], "ALERTA Reinicialização falhou.");
  EXPECT_EQ(entradas.back().mensagem, "**** Log finalizado ****");
}

// A systemctl that never answers holds up neither the tray's commands nor
// the stop: the request runs beside the service thread. The stand-in waits
// forever; the PID namespace ends it with the service.
TEST_F(ReinicioAgendado, SystemctlQueNaoRespondeNaoPrendeOServico) {
  TProgramaSubstituto systemctl("systemctl", 1);
  PEscreveArquivo(systemctl.Caminho(), "#!/bin/sh\n"
                                       "echo \"$*\" > '" + systemctl.Diretorio() + "chamado'\n"
                                       "exec /bin/sleep 600\n");
  ASSERT_EQ(FLocalizaNoPath("systemctl"), systemctl.Caminho());
  PInicia(std::chrono::seconds{3});
  if (IsSkipped() || HasFatalFailure()) return;
  auto mensagens = [&] { return FMensagensLog(Log()); };
  auto tem = [&](const std::string& m) {
    auto todas = mensagens();
    return std::find(todas.begin(), todas.end(), m) != todas.end();
  };

  // The first 30-second tick asks for the restart, and systemctl hangs.
  ASSERT_TRUE(FEsperaAte([&] { return FLeArquivo(systemctl.Diretorio() + "chamado") == "reboot\n"; },
                         std::chrono::seconds(60)))
      << Log();
  // The tray still answers at once...
  kill(servico_, SIGUSR2);
  EXPECT_TRUE(FEsperaAte([&] { return tem("Requisitada desabilitação dos bancos"); }, std::chrono::seconds(10)))
      << Log();
  // ...and so does the stop, with the request still unanswered (for ten
  // minutes).
  kill(servico_, SIGTERM);
  EXPECT_EQ(unshare_->EsperaFim(std::chrono::seconds(30)), 0) << unshare_->Erros();
  EXPECT_EQ(mensagens().back(), "**** Log finalizado ****");
  EXPECT_FALSE(tem("Reinicialização falhou."));
}
