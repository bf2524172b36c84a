// The alert command run for real, with real scripts: what reaches them, the
// cooldown per instance, the deadline, failures, and a caller that is never
// held up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/Log.h"
#include "service/ComandoAlerta.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/EventoExemplo.h"
#include "tests/support/Espera.h"
#include "tests/support/LeituraLog.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Relogio = std::chrono::steady_clock;

namespace {

std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  std::istringstream entrada(texto);
  for (std::string linha; std::getline(entrada, linha);) linhas.push_back(linha);
  return linhas;
}

// A process that no longer runs: gone, or a zombie left to its reaper.
bool FTerminado(long pid) {
  std::string estado = FLeArquivo("/proc/" + std::to_string(pid) + "/stat");
  if (estado.empty()) return true;
  const size_t fecha = estado.rfind(')');
  return fecha != std::string::npos && fecha + 2 < estado.size() && estado[fecha + 2] == 'Z';
}

}  // namespace

// ---- Real runs -------------------------------------------------------------

class ComandoAlertaRuns : public testing::Test {
protected:
  void SetUp() override { PConfiguraLog("Alerta", dir.Caminho()); }
  void TearDown() override { PDestroiLog(); }

  // An executable shell script in the test's directory; returns its path.
  std::string FScript(const std::string& nome, const std::string& corpo) const {
    const std::string caminho = dir / nome;
    dir.Escreve(nome, "#!/bin/sh\nD='" + dir.Caminho() + "'\n" + corpo);
    chmod(caminho.c_str(), 0755);
    return caminho;
  }
  // A script that appends "<instance> <event>" to runs.txt.
  std::string FRegistra() const { return FScript("registra", "echo \"$SENTROVA_INSTANCE $SENTROVA_EVENT\" >> \"$D/runs.txt\"\n"); }
  std::vector<std::string> Runs() const { return FLinhas(dir.Le("runs.txt")); }
  std::vector<std::string> Alertas() const {
    std::vector<std::string> m;
    for (const TEntradaLog& e : FLeEntradasLog(FLeArquivo(FLog().NomeArquivo())))
      if (e.nivel.rfind("ALERTA", 0) == 0) m.push_back(e.mensagem);
    return m;
  }
  std::string Log() const { return FLeArquivo(FLog().NomeArquivo()); }

  TDiretorioTemporario dir;
};

// The event in the run's environment, never a credential of Sentrova's own
// environment; the arguments as written, nothing through a shell.
TEST_F(ComandoAlertaRuns, AmbienteEArgumentosChegamAoComandoSemShell) {
  const std::string script = FScript("env", "env > \"$D/env.txt\"\nprintf '%s\\n' \"$@\" > \"$D/args.txt\"\n");
  const std::string comando = script + " \"um dois\" ;touch " + dir.Caminho() + "injetado $(touch " +
                              dir.Caminho() + "sub) `id` 'a;b' | x";
  ASSERT_EQ(setenv("ISC_PASSWORD", "Kq7-alerta-segredo", 1), 0);
  {
    TComandoAlerta alerta({comando, seconds(10), seconds(60)}, dir.Caminho());
    alerta.PEvento(FEventoExemplo(TTipoEvento::Caiu, "Principal"));
    ASSERT_TRUE(alerta.FAguardaOcioso(seconds(10) + kFolgaPrazo));
  }
  unsetenv("ISC_PASSWORD");
  const std::string ambiente = dir.Le("env.txt");
  EXPECT_THAT(FLinhas(ambiente),
              IsSupersetOf({"SENTROVA_EVENT=down", "SENTROVA_INSTANCE=Principal", "SENTROVA_ADDRESS=127.0.0.1",
                            "SENTROVA_PORT=3051", "SENTROVA_PID=4242", "SENTROVA_REASON=fora do ar"}));
  EXPECT_THAT(ambiente, testing::ContainsRegex("SENTROVA_TIME=20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9:]{8}\\.[0-9]{3}Z"));
  EXPECT_THAT(ambiente, HasSubstr("PATH="));
  EXPECT_THAT(ambiente, Not(HasSubstr("Kq7-alerta-segredo")));
  EXPECT_THAT(ambiente, Not(HasSubstr("ISC_PASSWORD")));
  EXPECT_THAT(FLinhas(dir.Le("args.txt")),
              ElementsAre("um dois", ";touch", dir.Caminho() + "injetado", "$(touch", dir.Caminho() + "sub)", "`id`",
                          "'a;b'", "|", "x"));
  EXPECT_FALSE(dir.Existe("injetado"));
  EXPECT_FALSE(dir.Existe("sub"));
  EXPECT_THAT(Alertas(), testing::IsEmpty()) << Log();
}

// At most one run per instance and kind of event per cooldown; another kind
// than the last one run always runs; events that change nothing never do;
// an empty command runs nothing.
TEST_F(ComandoAlertaRuns, IntervaloPorInstanciaDeixaPassarMudancaDeEstado) {
  std::atomic<int> agora{0};  // seconds on the alert's clock
  const Relogio::time_point base = Relogio::now();
  TComandoAlerta alerta({FRegistra(), seconds(10), seconds(60)}, dir.Caminho(),
                        [&] { return base + seconds(agora.load()); });
  struct Passo {
    int instante;
    TTipoEvento tipo;
    const char* id;
  };
  const Passo passos[] = {
      {0, TTipoEvento::Caiu, "A"},          // runs
      {1, TTipoEvento::Caiu, "A"},          // same kind within the cooldown
      {2, TTipoEvento::Caiu, "B"},          // another instance: runs
      {3, TTipoEvento::Iniciado, "A"},      // changes nothing: never runs
      {3, TTipoEvento::Voltou, "A"},        // a change of state: runs
      {4, TTipoEvento::Caiu, "a"},          // and back again (IDs ignore case): runs
      {30, TTipoEvento::Caiu, "A"},         // within 60 s of the last run
      {61, TTipoEvento::Caiu, "B"},         // 59 s after B's last run
      {62, TTipoEvento::Caiu, "B"},         // 60 s after it: runs
      {63, TTipoEvento::Caiu, "A"},         // 59 s after A's last run
      {64, TTipoEvento::Caiu, "A"},         // 60 s after it: runs
      {65, TTipoEvento::Congelado, "A"},    // another kind: runs
  };
  for (const Passo& p : passos) {
    agora = p.instante;
    alerta.PEvento(FEventoExemplo(p.tipo, p.id));
  }
  ASSERT_TRUE(alerta.FAguardaOcioso(seconds(60)));
  // Without a command nothing runs; set again, it runs.
  TConfiguracaoAlerta configuracao = alerta.Configuracao();
  alerta.PConfigura({"", seconds(10), seconds(60)});
  alerta.PEvento(FEventoExemplo(TTipoEvento::Voltou, "C"));
  alerta.PConfigura(configuracao);
  alerta.PEvento(FEventoExemplo(TTipoEvento::Voltou, "D"));
  ASSERT_TRUE(alerta.FAguardaOcioso(seconds(60)));
  EXPECT_THAT(Runs(), ElementsAre("A down", "B down", "A back", "a down", "B down", "A down", "A frozen", "D back"));
}

// A command that hangs is killed at its deadline, with what it started, and
// logged; the next event runs.
TEST_F(ComandoAlertaRuns, ComandoPresoEMortoNoPrazoERegistrado) {
  const std::string script =
      FScript("preso", "[ \"$SENTROVA_INSTANCE\" = B ] && { echo B >> \"$D/runs.txt\"; exit 0; }\n"
                       "sleep 600 &\necho $! > \"$D/sleep.pid\"\necho $$ > \"$D/sh.pid\"\nwait\n");
  TComandoAlerta alerta({script, seconds(1), seconds(60)}, dir.Caminho());
  const Relogio::time_point inicio = Relogio::now();
  alerta.PEvento(FEventoExemplo(TTipoEvento::Caiu, "A"));
  alerta.PEvento(FEventoExemplo(TTipoEvento::Caiu, "B"));
  ASSERT_TRUE(alerta.FAguardaOcioso(seconds(1) + kFolgaPrazo)) << Log();
  EXPECT_GE(Relogio::now() - inicio, seconds(1));
  const long sh = std::atol(dir.Le("sh.pid").c_str()), sono = std::atol(dir.Le("sleep.pid").c_str());
  ASSERT_GT(sh, 0);
  ASSERT_GT(sono, 0);
  EXPECT_TRUE(FEsperaAte([&] { return FTerminado(sh) && FTerminado(sono); }));
  EXPECT_THAT(Runs(), ElementsAre("B"));
  EXPECT_THAT(Alertas(), ElementsAre("O comando de alerta \"" + script +
                                     "\" (evento \"down\" da instância \"A\") não terminou em 1 s e foi encerrado "
                                     "(processo " + std::to_string(sh) + ")."))
      << Log();
}

// Each way a command fails gives one ALERTA line naming the exit and the
// event, and the next event still runs.
TEST_F(ComandoAlertaRuns, ComandoQueFalhaERegistradoEOProximoRoda) {
  const std::string registra = FRegistra();
  struct Caso {
    std::string comando;
    std::string fim;
  };
  const Caso casos[] = {
      {FScript("sai3", "exit 3\n"), "terminou com o código 3."},
      {FScript("sinal", "kill -TERM $$\nsleep 5\n"), "terminou pelo sinal 15."},
      {dir / "nao-existe", "não pôde ser iniciado: " + dir / "nao-existe" + ": No such file or directory"},
      {dir / "naoexec", "não pôde ser iniciado: " + dir / "naoexec" + ": Permission denied"},
  };
  dir.Escreve("naoexec", "#!/bin/sh\nexit 0\n");
  for (const Caso& c : casos) {
    TComandoAlerta alerta({c.comando, seconds(30), seconds(60)}, dir.Caminho());
    alerta.PEvento(FEventoExemplo(TTipoEvento::PortaOcupada, "A"));
    ASSERT_TRUE(alerta.FAguardaOcioso(seconds(30) + kFolgaPrazo));
    alerta.PConfigura({registra, seconds(30), seconds(60)});
    alerta.PEvento(FEventoExemplo(TTipoEvento::LoginRecusado, "A"));
    ASSERT_TRUE(alerta.FAguardaOcioso(seconds(30) + kFolgaPrazo));
  }
  const std::vector<std::string> alertas = Alertas();
  ASSERT_EQ(alertas.size(), std::size(casos)) << Log();
  for (size_t i = 0; i < alertas.size(); ++i)
    EXPECT_THAT(alertas[i], AllOf(HasSubstr("O comando de alerta \"" + casos[i].comando +
                                            "\" (evento \"port_taken\" da instância \"A\") "),
                                  HasSubstr(casos[i].fim)));
  EXPECT_EQ(Runs(), std::vector<std::string>(std::size(casos), "A login_refused"));
}

// ---- Threads: the caller is never held up ------------------------------------

class ComandoAlertaThreads : public ComandoAlertaRuns {};

// While a run hangs, every event is taken at once: the calls end while the
// command still runs.
TEST_F(ComandoAlertaThreads, EventoNaoEsperaOComandoPreso) {
  const std::string script = FScript("preso", "echo $$ > \"$D/sh.$SENTROVA_INSTANCE\"\nexec sleep 600\n");
  auto alerta = std::make_unique<TComandoAlerta>(TConfiguracaoAlerta{script, seconds(600), seconds(60)}, dir.Caminho());
  alerta->PEvento(FEventoExemplo(TTipoEvento::Caiu, "A"));
  ASSERT_TRUE(FEsperaAte([&] { return std::atol(dir.Le("sh.A").c_str()) > 0; })) << Log();
  const long preso = std::atol(dir.Le("sh.A").c_str());
  std::atomic<bool> fim{false};
  std::thread chamador([&] {
    for (int i = 0; i < 100; ++i) alerta->PEvento(FEventoExemplo(TTipoEvento::Caiu, "I" + std::to_string(i)));
    fim = true;
  });
  const bool terminou = FEsperaAte([&] { return fim.load(); }, seconds(60));
  if (!terminou) kill(static_cast<pid_t>(preso), SIGKILL);  // lets calls that wait end
  chamador.join();
  EXPECT_TRUE(terminou);
  EXPECT_FALSE(FTerminado(preso)) << "the calls waited for the run";
  // Destroyed, it kills the run under way and drops what waits (32 kept).
  alerta.reset();
  EXPECT_TRUE(FEsperaAte([&] { return FTerminado(preso); }));
  EXPECT_THAT(Alertas(), ElementsAre(HasSubstr("(evento \"down\" da instância \"A\") foi encerrado na parada"),
                                     "100 evento(s) aguardando o comando de alerta descartado(s) na parada."))
      << Log();
}

// Events past the bound of the queue drop the oldest ones waiting, told in
// one line with their count; the newest run in order.
TEST_F(ComandoAlertaThreads, FilaCheiaDescartaOsMaisAntigosComUmaLinha) {
  const std::string script =
      FScript("espera", "echo \"$SENTROVA_INSTANCE\" >> \"$D/runs.txt\"\n"
                        "[ \"$SENTROVA_INSTANCE\" = A ] && while [ ! -e \"$D/solta\" ]; do sleep 0.05; done\nexit 0\n");
  TComandoAlerta alerta({script, seconds(600), seconds(60)}, dir.Caminho(), {}, 2);
  alerta.PEvento(FEventoExemplo(TTipoEvento::Caiu, "A"));
  ASSERT_TRUE(FEsperaAte([&] { return Runs() == std::vector<std::string>{"A"}; })) << Log();
  for (const char* id : {"B", "C", "D", "E", "F"}) alerta.PEvento(FEventoExemplo(TTipoEvento::Caiu, id));
  dir.Escreve("solta", "");
  ASSERT_TRUE(alerta.FAguardaOcioso(seconds(60)));
  EXPECT_THAT(Runs(), ElementsAre("A", "E", "F"));
  EXPECT_THAT(Alertas(), ElementsAre("3 evento(s) mais antigo(s) descartado(s): o comando de alerta não deu conta da fila."))
      << Log();
}
