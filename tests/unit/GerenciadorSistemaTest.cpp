// The restart scheduler against an injected clock, its timer driven through a
// message loop with the same simulated time, and a recording stand-in for
// systemctl that is the only one PATH can find: no test reaches the machine's
// real restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "common/Errors.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "platform/Processo.h"
#include "platform/Reinicio.h"
#include "service/GerenciadorSistema.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/ProgramaSubstituto.h"

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The result is a local time with no zone attached, so expected values do not depend on the
// machine's time zone.
TDataHora Momento(int ano, unsigned mes, unsigned dia, int hora, int minuto, int segundo = 0) {
  return local_days{year{ano} / month{mes} / day{dia}} + hours{hora} + minutes{minuto} + seconds{segundo};
}

// The log pads the sender to 32 columns: the name has 21 letters, so 11 blanks follow. Entradas
// compares against this padded form without trimming.
const std::string Remetente = "TDmGerenciadorSistema" + std::string(32 - 21, ' ');

// Keeps two simulated clocks: agora_ is the wall clock the scheduler reads, monotonico_ the one
// that makes the loop's timer fall due. Moving them apart imitates a suspended machine.
class GerenciadorSistema : public ::testing::Test {
protected:
  void SetUp() override {
    // Exit code 1 means a refused restart, so a test that wants an accepted one must set 0 itself.
    substituto_ = std::make_unique<TProgramaSubstituto>("systemctl", 1);
    ASSERT_EQ(FLocalizaNoPath("systemctl"), substituto_->Caminho());
    PDestroiLog();
    PConfiguraLog("Agenda", dir_.Caminho());
    laco_ = std::make_unique<TLacoMensagens>([this] { return monotonico_; });
  }
  void TearDown() override {
    modulo_.reset();
    laco_.reset();
    PDestroiLog();
    substituto_.reset();
  }

  // An empty ini writes nothing, and a Sentrova.ini left by an earlier call stays in place. The
  // clock lambda reads the fixture's fields at each call, so tests can move the time or make it
  // fail after creation.
  void PCria(TDataHora inicio, const std::string& ini) {
    agora_ = inicio;
    if (!ini.empty()) dir_.Escreve("Sentrova.ini", ini);
    modulo_ = std::make_unique<TDmGerenciadorSistema>(dir_.Caminho(), [this] {
      if (falhaRelogio_) throw EErro("relógio indisponível");
      return agora_;
    });
  }
  void PCriaComHora(TDataHora inicio, const std::string& hora) {
    PCria(inicio, "[RESTART]\r\nTIME=" + hora + "\r\n");
  }

  // Both clocks move on and the due ticks run; a restart they requested has
  // its outcome handled before this returns.
  void PAvanca(milliseconds quanto) {
    // Both clocks move before the loop runs, so a tick already sees the new time. However far they
    // jump, the scheduler reads only the final moment.
    agora_ += quanto;
    monotonico_ += quanto;
    laco_->ProcessaPendentes();
    PAguardaDesfechos();
  }
  // Runs the loop until every restart request has had its outcome handled.
  void PAguardaDesfechos() {
    // The outcome is handled on the loop, so the wait itself has to keep running it; merely
    // sleeping would never bring the count to 0. A timeout fails the test but returns only from
    // this helper.
    ASSERT_TRUE(FEsperaAte([&] {
      laco_->ProcessaPendentes();
      return modulo_->PedidosPendentes() == 0;
    }));
  }
  // Ticks every 30 s until `ate` (local time).
  void PAvancaAte(TDataHora ate) {
    while (agora_ + seconds{30} <= ate) PAvanca(seconds{30});
  }

  // Level and sender keep their padding here, which is why the tests compare with "INFO  " and
  // "ERRO  ".
  std::vector<TEntradaLog> Entradas() const {
    std::vector<TEntradaLog> doModulo;
    for (TEntradaLog& e : FLeEntradasLog(FLeArquivo(FArquivoLogDeHoje(dir_.Caminho(), "Agenda"))))
      if (e.origem == Remetente) doModulo.push_back(std::move(e));
    return doModulo;
  }
  std::vector<std::string> Mensagens() const {
    std::vector<std::string> m;
    for (const TEntradaLog& e : Entradas()) m.push_back(e.mensagem);
    return m;
  }

  TDiretorioTemporario dir_;
  std::unique_ptr<TProgramaSubstituto> substituto_;
  TDataHora agora_{};
  TLacoMensagens::Instante monotonico_{};
  // While true, each reading of the wall clock throws EErro; the loop's clock is unaffected.
  bool falhaRelogio_ = false;
  std::unique_ptr<TLacoMensagens> laco_;
  std::unique_ptr<TDmGerenciadorSistema> modulo_;
};

}  // namespace

TEST(ConverteHora, HorasDoDiaAceitas) {
  struct Caso { const char* texto; milliseconds hora; };
  // Minutes and seconds may be left out and each part may have one digit, so "7:5:3" is 07:05:03.
  const Caso casos[] = {
      {"4", hours{4}},
      {"04:30", hours{4} + minutes{30}},
      {"04:30:15", hours{4} + minutes{30} + seconds{15}},
      {"0", hours{0}},
      {"23:59:59", hours{23} + minutes{59} + seconds{59}},
      {"7:5:3", hours{7} + minutes{5} + seconds{3}},
  };
  for (const Caso& c : casos) EXPECT_EQ(FConverteHora(c.texto), c.hora) << c.texto;
}

TEST(ConverteHora, OutrosTextosLevantamErroDeConversaoCitandoOTexto) {
  // Covers values just past the range (24, minute 60, second 60), empty parts, three digits, a
  // fourth part, other separators and an inner blank.
  for (const char* texto : {"25:00", "24", "abc", "04:60", "04:30:60", "4:", ":30", "004:30",
                            "04:30:15:00", "04.30", "04:30 PM", "-1", "04: 30", ""}) {
    // Caught by hand because the message has to quote the text unchanged; an exception of another
    // type escapes and fails the test.
    try {
      FConverteHora(texto);
      ADD_FAILURE() << "aceitou " << texto;
    } catch (const EErroConversao& e) {
      EXPECT_EQ(e.Mensagem(), std::string("'") + texto + "' não é uma hora válida");
    }
  }
}

TEST(FormataDataHora, DiaMesAnoHorasEMinutos) {
  // Seconds are cut, not rounded: 04:30:59.999 still shows 04:30.
  EXPECT_EQ(FFormataDataHora(Momento(2008, 3, 17, 4, 30, 59) + milliseconds{999}), "17/03/2008 04:30");
  EXPECT_EQ(FFormataDataHora(Momento(2009, 1, 1, 23, 5)), "01/01/2009 23:05");
  EXPECT_EQ(FFormataDataHora(Momento(2010, 12, 9, 0, 0)), "09/12/2010 00:00");
}

TEST_F(GerenciadorSistema, AgendaOProximoMomentoERequisitaNele) {
  struct Caso {
    TDataHora inicio;
    const char* hora;
    TDataHora agendado;
    const char* texto;
  };
  // The moment must lie strictly after the start: at 04:30:00 exactly, "04:30" means the next day,
  // while "04:30:15" is still 15 seconds ahead and stays today. The others cross the end of the
  // year and the leap day of 2008. The text shows no seconds, so 04:30:15 is logged as 04:30.
  const Caso casos[] = {
      {Momento(2008, 3, 17, 10, 0), "04:30", Momento(2008, 3, 18, 4, 30), "18/03/2008 04:30"},
      {Momento(2008, 3, 17, 4, 29, 50), "04:30", Momento(2008, 3, 17, 4, 30), "17/03/2008 04:30"},
      {Momento(2008, 3, 17, 4, 30, 10), "04:30", Momento(2008, 3, 18, 4, 30), "18/03/2008 04:30"},
      {Momento(2008, 3, 17, 23, 59, 30), "23:59", Momento(2008, 3, 18, 23, 59), "18/03/2008 23:59"},
      {Momento(2008, 12, 31, 23, 59, 30), "23:59", Momento(2009, 1, 1, 23, 59), "01/01/2009 23:59"},
      {Momento(2008, 2, 28, 10, 0), "4", Momento(2008, 2, 29, 4, 0), "29/02/2008 04:00"},
      {Momento(2008, 3, 17, 4, 30), "04:30:15", Momento(2008, 3, 17, 4, 30, 15), "17/03/2008 04:30"},
      {Momento(2008, 3, 17, 4, 30), " 04:30 ", Momento(2008, 3, 18, 4, 30), "18/03/2008 04:30"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(FFormataDataHora(c.inicio) + " TIME=" + c.hora);
    PDestroiLog();
    PConfiguraLog("Agenda", dir_.Caminho());
    // The checks go by position in the log, so entries from the previous case must not remain.
    std::filesystem::remove(FArquivoLogDeHoje(dir_.Caminho(), "Agenda"));
    PCriaComHora(c.inicio, c.hora);
    modulo_->PInicializa();
    EXPECT_TRUE(modulo_->tmrReinicializacao().Ativo());
    EXPECT_EQ(modulo_->ProximaInicializacao(), c.agendado);
    EXPECT_EQ(modulo_->MomentoReferencia(), c.inicio);
    EXPECT_THAT(Mensagens(), ElementsAre("Inicializando gerenciador do sistema",
                                         std::string("Reinicialização agendada para ") + c.texto));

    // A tick just before the moment does nothing; one at it requests.
    agora_ = c.agendado - milliseconds{1};
    // Runs the tick directly, without the loop's clock, so the test can hit the exact millisecond.
    modulo_->tmrReinicializacao().Dispara();
    EXPECT_TRUE(substituto_->Chamadas().empty());
    agora_ = c.agendado;
    modulo_->tmrReinicializacao().Dispara();
    // The request finishes apart from the tick. Its outcome must be in before the calls are read
    // and before the next case replaces the module.
    PAguardaDesfechos();
    EXPECT_EQ(substituto_->Chamadas(), std::vector<std::string>{"reboot"});
    EXPECT_EQ(Mensagens().at(2), std::string("Reiniciando o sistema às ") + c.texto);
    // Forgets this call, so that each case expects exactly one.
    std::filesystem::remove(substituto_->Diretorio() + "chamadas");
  }
}

TEST_F(GerenciadorSistema, PrimeiroTickNoMomentoOuDepoisRequisita) {
  PCriaComHora(Momento(2008, 3, 17, 4, 29, 50), "04:30");
  substituto_->SetCodigoSaida(0);
  modulo_->PInicializa();
  // The tick comes 20 seconds after the scheduled moment and still requests; a tick need not fall
  // on the exact minute.
  PAvanca(seconds{30});  // 04:30:20, the first tick
  EXPECT_EQ(substituto_->Chamadas(), std::vector<std::string>{"reboot"});
  // The reference moves from the start to the time of the tick that made the request.
  EXPECT_EQ(modulo_->MomentoReferencia(), Momento(2008, 3, 17, 4, 30, 20));
  // With exit code 0 no failure entry follows, so there are three entries and not four.
  EXPECT_THAT(Mensagens(), ElementsAre("Inicializando gerenciador do sistema",
                                       "Reinicialização agendada para 17/03/2008 04:30",
                                       "Reiniciando o sistema às 17/03/2008 04:30"));
  for (const TEntradaLog& e : Entradas()) EXPECT_EQ(e.nivel, "INFO  ");
}

TEST_F(GerenciadorSistema, ReinicializacaoRecusadaEsperaODiaSeguinte) {
  PCriaComHora(Momento(2008, 3, 17, 10, 0), "04:30");
  modulo_->PInicializa();
  // From 10:00 to 04:30 is 18.5 hours, or 2220 ticks of 30 seconds, so the last one falls exactly
  // on the moment.
  PAvancaAte(Momento(2008, 3, 18, 4, 30));
  EXPECT_EQ(substituto_->Chamadas(), std::vector<std::string>{"reboot"});
  std::vector<TEntradaLog> entradas = Entradas();
  ASSERT_EQ(entradas.size(), 4u);
  EXPECT_EQ(entradas[2].mensagem, "Reiniciando o sistema às 18/03/2008 04:30");
  EXPECT_EQ(entradas[3].mensagem, "Reinicialização falhou.");
  EXPECT_EQ(entradas[3].nivel, "ALERTA");

  PAvanca(seconds{30});
  // One tick after the refusal the schedule already points to the following day; the request is
  // not repeated on the same day.
  EXPECT_EQ(modulo_->ProximaInicializacao(), Momento(2008, 3, 19, 4, 30));
  // The last tick here is at 04:29:30, since the next would be 04:30:00 and past the limit. The
  // call count must still be 1.
  PAvancaAte(Momento(2008, 3, 19, 4, 29, 59));
  EXPECT_EQ(substituto_->Chamadas().size(), 1u);
  EXPECT_EQ(Entradas().size(), 4u);
  EXPECT_TRUE(modulo_->tmrReinicializacao().Ativo());

  PAvancaAte(Momento(2008, 3, 19, 4, 30));
  EXPECT_EQ(substituto_->Chamadas().size(), 2u);
  EXPECT_EQ(Mensagens().back(), "Reinicialização falhou.");
}

TEST_F(GerenciadorSistema, SemHoraNadaEAgendado) {
  const char* inis[] = {
      "",  // no file
      "[CONFIG]\r\nAUTORECOVER=1\r\n",
      "[RESTART]\r\n",
      "[RESTART]\r\nTIME=\r\n",
      "[RESTART]\r\nTIME=   \r\n",
      "[restart]\r\ntime=\t \r\n",
  };
  for (const char* ini : inis) {
    SCOPED_TRACE(ini);
    PDestroiLog();
    // PCria does not write a file for an empty ini, so one left by an earlier case would be read
    // instead.
    std::filesystem::remove(dir_ / "Sentrova.ini");
    std::filesystem::remove(FArquivoLogDeHoje(dir_.Caminho(), "Agenda"));
    PConfiguraLog("Agenda", dir_.Caminho());
    PCria(Momento(2008, 3, 17, 4, 29), ini);
    modulo_->PInicializa();
    EXPECT_THAT(Mensagens(), ElementsAre("Inicializando gerenciador do sistema",
                                         "Nenhuma reinicialização agendada."));
    EXPECT_FALSE(modulo_->tmrReinicializacao().Ativo());
    // The zero time point stands for nothing scheduled.
    EXPECT_EQ(modulo_->GetProximaInicializacao(), TDataHora{});
    // Even a tick forced by hand on the inactive timer must neither log nor request anything.
    modulo_->tmrReinicializacao().Dispara();
    EXPECT_EQ(Mensagens().size(), 2u);
  }
  PAvanca(hours{48});
  EXPECT_TRUE(substituto_->Chamadas().empty());
}

TEST_F(GerenciadorSistema, HoraInvalidaFalhaOInicioSemArmar) {
  for (const char* hora : {"25:00", "abc"}) {
    SCOPED_TRACE(hora);
    PCriaComHora(Momento(2008, 3, 17, 4, 0), hora);
    try {
      // The first entry is written before the time is converted, so it is the last one in the log
      // when the exception leaves PInicializa, and the timer is never armed.
      modulo_->PInicializa();
      ADD_FAILURE() << "PInicializa aceitou " << hora;
    } catch (const EErroConversao& e) {
      EXPECT_THAT(e.Mensagem(), HasSubstr(std::string("'") + hora + "'"));
    }
    EXPECT_FALSE(modulo_->tmrReinicializacao().Ativo());
    EXPECT_EQ(Mensagens().back(), "Inicializando gerenciador do sistema");
  }
}

TEST_F(GerenciadorSistema, ConfiguracaoIlegivelFalhaOInicio) {
  std::filesystem::create_directory(dir_ / "Sentrova.ini");
  // The empty ini leaves the directory in place, so reading the configuration fails with a file
  // error instead of counting as no schedule.
  PCria(Momento(2008, 3, 17, 4, 0), "");
  EXPECT_THROW(modulo_->PInicializa(), EErroArquivo);
  EXPECT_FALSE(modulo_->tmrReinicializacao().Ativo());
}

TEST_F(GerenciadorSistema, AoRetomarDepoisDoMomentoOPrimeiroTickRequisita) {
  PCriaComHora(Momento(2008, 3, 17, 10, 0), "04:30");
  modulo_->PInicializa();
  PAvanca(seconds{30});
  // Suspended for two days: the wall clock jumps, the monotonic clock does not.
  agora_ = Momento(2008, 3, 19, 9, 0);
  // The tick reads 09:00:30 on the 19th, past the 04:30 scheduled for the 18th, and makes one
  // request for both missed days.
  PAvanca(seconds{30});
  EXPECT_EQ(substituto_->Chamadas(), std::vector<std::string>{"reboot"});
  EXPECT_EQ(Mensagens().at(2), "Reiniciando o sistema às 19/03/2008 09:00");
  // The next one is the next 04:30 after the request, not one of the missed days.
  PAvanca(seconds{30});
  EXPECT_EQ(modulo_->ProximaInicializacao(), Momento(2008, 3, 20, 4, 30));
}

TEST_F(GerenciadorSistema, ErroNoTickELogadoEOTimerContinua) {
  PCriaComHora(Momento(2008, 3, 17, 4, 29, 50), "04:30");
  modulo_->PInicializa();
  // Set only after PInicializa, which needs the clock itself, so that the failure strikes inside
  // the tick.
  falhaRelogio_ = true;
  PAvanca(seconds{30});
  std::vector<TEntradaLog> entradas = Entradas();
  ASSERT_EQ(entradas.size(), 3u);
  EXPECT_EQ(entradas[2].nivel, "ERRO  ");
  EXPECT_THAT(entradas[2].mensagem, HasSubstr("Exceção EErro: relógio indisponível"));
  // The exception is logged and goes no further; a timer stopped here would lose the restart for
  // good.
  EXPECT_TRUE(modulo_->tmrReinicializacao().Ativo());
  EXPECT_TRUE(substituto_->Chamadas().empty());

  falhaRelogio_ = false;
  // The wall clock kept moving during the failure and now reads 04:30:50, past the moment, so this
  // tick makes the request that the failed one could not.
  PAvanca(seconds{30});
  EXPECT_EQ(substituto_->Chamadas(), std::vector<std::string>{"reboot"});
}

TEST_F(GerenciadorSistema, TimerDeTrintaSegundos) {
  PCria(Momento(2008, 3, 17, 4, 0), "");
  // The interval is fixed at construction; PInicializa only decides whether the timer runs.
  EXPECT_EQ(modulo_->tmrReinicializacao().Intervalo(), milliseconds{30000});
  EXPECT_FALSE(modulo_->tmrReinicializacao().Ativo());
}

TEST_F(GerenciadorSistema, WindowsExitReiniciaSoComAFlagDeReinicio) {
  PCria(Momento(2008, 3, 17, 4, 0), "");
  substituto_->SetCodigoSaida(0);
  EXPECT_FALSE(modulo_->WindowsExit(1));  // shut-down alone: not offered
  EXPECT_TRUE(substituto_->Chamadas().empty());
  // Unlike the tick, this call waits for systemctl and returns whether it accepted.
  EXPECT_TRUE(modulo_->WindowsExit(TDmGerenciadorSistema::EwxReboot));
  substituto_->SetCodigoSaida(1);
  EXPECT_FALSE(modulo_->WindowsExit(TDmGerenciadorSistema::EwxReboot));
  // Two calls for three requests: the one without the restart flag never reached systemctl.
  EXPECT_EQ(substituto_->Chamadas(), (std::vector<std::string>{"reboot", "reboot"}));
}

// A systemctl that never answers holds up neither the tick (the service
// thread goes on at once) nor the scheduler's end; its outcome, once known,
// is still logged on the loop's thread.
TEST_F(GerenciadorSistema, PedidoQueNaoTerminaNaoPrendeOTickNemOFim) {
  PEscreveArquivo(substituto_->Caminho(), "#!/bin/sh\n"
                                          "echo $$ > '" + substituto_->Diretorio() + "pid'\n"
                                          "exec /bin/sleep 600\n");
  PCriaComHora(Momento(2008, 3, 17, 4, 29, 50), "04:30");
  modulo_->PInicializa();

  // The clocks are moved by hand because PAvanca would wait for an outcome that does not come.
  agora_ += seconds{30};
  monotonico_ += seconds{30};
  EXPECT_EQ(laco_->ProcessaPendentes(), 1);
  std::string arquivoPid = substituto_->Diretorio() + "pid";
  // The child starts on its own time, so its id has to be waited for before it can be read.
  ASSERT_TRUE(FEsperaAte([&] { return !FLeArquivo(arquivoPid).empty(); }));
  pid_t pendurado = std::stoi(FLeArquivo(arquivoPid));
  EXPECT_EQ(modulo_->PedidosPendentes(), 1);  // the tick returned while it runs
  EXPECT_EQ(Mensagens().back(), "Reiniciando o sistema às 17/03/2008 04:30");

  // Destroys the scheduler with its request still pending; this must return without waiting for
  // the child.
  modulo_.reset();

  // Still running after the end, which did not wait for it. Once it ends
  // (killed: a refusal), the outcome reaches the loop.
  ASSERT_EQ(kill(pendurado, SIGKILL), 0);
  // The loop has to run for the outcome to be handled. Loop and log belong to the fixture and
  // outlive the module, so the entry is still written after the module is gone.
  EXPECT_TRUE(FEsperaAte([&] {
    laco_->ProcessaPendentes();
    return Mensagens().back() == "Reinicialização falhou.";
  })) << Mensagens().back();
}

TEST(Reinicio, VerdadeiroSoQuandoSystemctlTerminaComZero) {
  TProgramaSubstituto substituto("systemctl", 0);
  ASSERT_EQ(FLocalizaNoPath("systemctl"), substituto.Caminho());
  EXPECT_TRUE(FReiniciaMaquina());
  substituto.SetCodigoSaida(1);
  EXPECT_FALSE(FReiniciaMaquina());
  EXPECT_EQ(substituto.Chamadas(), (std::vector<std::string>{"reboot", "reboot"}));
}

TEST(Reinicio, SemSystemctlNoPathDaFalso) {
  TProgramaSubstituto outro("outro-programa", 0);
  ASSERT_EQ(FLocalizaNoPath("systemctl"), "");
  EXPECT_FALSE(FReiniciaMaquina());
}
