// The tray's signals against real servers: SIGUSR2 stops every instance
// through Parvex, SIGUSR1 starts them again, each as the menu's choice on
// the service thread's loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "platform/Servico.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorInterface.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"

namespace {
using std::chrono::seconds;

std::string FSecao(const std::string& id, const TInstanciaFirebird& fb) {
  return "[FB_" + id + "]\r\nPATH=" + fb.Diretorio() + "\r\nURL=" + fb.Host() + "\r\nPORT=" + fb.Porta() +
         "\r\nUSER_NAME=" + FEncriptaString(fb.Usuario()) + "\r\nPASSWORD=" + FEncriptaString(fb.Senha()) +
         "\r\n";
}
}  // namespace

TEST(BandejaIntegracao, Usr2ParaAsInstanciasPeloParvexEUsr1AsIniciaDeNovo) {
  // Instances first: they outlive the supervisor's last stop commands.
  TInstanciaFirebird fb1, fb2;
  TDiretorioTemporario app;
  std::filesystem::copy_file(std::string(SENTROVA_BIN_DIR) + "/Parvex", app / "Parvex");
  app.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=0\r\n" + FSecao("A", fb1) + FSecao("B", fb2));
  PDestroiLog();
  PConfiguraLog("Bandeja", app.Caminho());
  {
    TLacoMensagens laco;
    auto supervisor = std::make_unique<TDmGerenciadorFireBird>(app.Caminho());
    auto bandeja = std::make_unique<TDmGerenciadorInterface>();
    supervisor->PInicializa();
    bandeja->PInicializa(*supervisor);
    ASSERT_TRUE(fb1.AguardaServico(seconds(30)));
    ASSERT_TRUE(fb2.AguardaServico(seconds(30)));

    PEntregaSinal(2);
    laco.ProcessaPendentes();
    EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 1);
    EXPECT_TRUE(fb1.AguardaPortaFechada(seconds(30)));
    EXPECT_TRUE(fb2.AguardaPortaFechada(seconds(30)));

    PEntregaSinal(1);
    laco.ProcessaPendentes();
    EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 0);
    EXPECT_TRUE(fb1.AguardaServico(seconds(30)));
    EXPECT_TRUE(fb2.AguardaServico(seconds(30)));

    bandeja.reset();
    supervisor.reset();  // its teardown stops both again through Parvex
    EXPECT_TRUE(fb1.AguardaPortaFechada(seconds(30)));
    EXPECT_TRUE(fb2.AguardaPortaFechada(seconds(30)));
  }
  PDestroiLog();
}
