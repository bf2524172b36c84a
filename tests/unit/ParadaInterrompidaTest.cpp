// A disable cut short by a stop of the service: its wait ends at once and
// leaves the servers and the stop tool's runs to the teardown, whose own stop
// waits the whole STOPTIMEOUT and leaves nothing running. The server program
// and Parvex are stand-ins that ignore the stop request.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/PortaReservada.h"

using std::chrono::seconds;
using std::chrono::steady_clock;

namespace {
// A program that appends its pid to `registro` and then runs until killed.
void PCriaPersistente(const std::string& caminho, const std::string& registro) {
  std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
  PEscreveArquivo(caminho, "#!/bin/sh\necho \"$$\" >> '" + registro + "'\nexec sleep 600\n");
  std::filesystem::permissions(caminho, std::filesystem::perms::owner_all);
}

std::vector<pid_t> FPids(const std::string& texto) {
  std::vector<pid_t> pids;
  size_t inicio = 0;
  for (size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
    pids.push_back(std::stoi(texto.substr(inicio, fim - inicio)));
  return pids;
}

bool FRoda(pid_t pid) { return kill(pid, 0) == 0; }
}  // namespace

TEST(ParadaInterrompidaThreads, DesabilitarInterrompidoTerminaJaEODesmonteEsperaInteiro) {
  TDiretorioTemporario app;
  TPortaReservada porta;
  PConfiguraLog("Teste", app.Caminho());
  const seconds limite(6);
  PCriaPersistente(app / "Parvex", app / "parvex.txt");
  PCriaPersistente(app / "fb/bin/fbserver", app / "fbserver.txt");
  app.Escreve("Sentrova.ini", "[CONFIG]\r\nSTOPTIMEOUT=" + std::to_string(limite.count()) +
                                  "\r\n[FB_A]\r\nPATH=" + app / "fb/" + "\r\nURL=127.0.0.1\r\nPORT=" + porta.Texto() +
                                  "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
                                  "\r\nPASSWORD=" + FEncriptaString("segredo") + "\r\n");
  auto g = std::make_unique<TDmGerenciadorFireBird>(app.Caminho());
  g->PInicializa();
  ASSERT_TRUE(FEsperaAte([&] { return FPids(app.Le("fbserver.txt")).size() == 1; }));

  // The stop comes from another thread while the disable waits.
  std::thread parada([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g->PInterrompeParadas();
  });
  auto inicio = steady_clock::now();
  g->PFinalizaBancos();
  const auto desabilitar = steady_clock::now() - inicio;
  parada.join();
  EXPECT_LT(desabilitar, limite) << "an uninterrupted wait lasts the whole STOPTIMEOUT";
  EXPECT_FALSE(g->BancosInicializados());
  EXPECT_EQ(g->FServidoresRodando(), 1) << "the server is left to the teardown";

  // A disable begun after the stop request does not wait either.
  inicio = steady_clock::now();
  g->PFinalizaBancos();
  EXPECT_LT(steady_clock::now() - inicio, limite);

  inicio = steady_clock::now();
  g.reset();
  EXPECT_GE(steady_clock::now() - inicio, limite) << "the teardown's stop waits whole";
  // One Parvex run per stop, and nothing left running: the server and every
  // Parvex run, those of the disables cut short included.
  std::vector<pid_t> parvex = FPids(app.Le("parvex.txt"));
  EXPECT_EQ(parvex.size(), 3u);
  std::vector<pid_t> todos = FPids(app.Le("fbserver.txt"));
  todos.insert(todos.end(), parvex.begin(), parvex.end());
  for (pid_t pid : todos) EXPECT_TRUE(FEsperaAte([&] { return !FRoda(pid); })) << pid;
  PDestroiLog();
}
