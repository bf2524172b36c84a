// What the supervisor tells of each instance, against real Firebird servers
// and the real Parvex, one failure each: a server killed, one frozen
// (SIGSTOP), a wrong password, a wrong PATH, a port held by a listener of
// the test. Each event is checked three ways: as a listener hears it, as its
// log line and as its syslog entry (a syslog socket of the test's own).
// The supervisor runs in this process; its ticks are driven by hand, on the
// test's clock where time is what is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "service/RegistroEventos.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/EscutaSyslog.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/OuvinteMudo.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::string FSenhaDoTeste() {
  return std::string("Ev5-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The application directory (the real Parvex beside Sentrova.ini) with one
// instance A, and the log of this process written there.
class Aplicacao {
public:
  Aplicacao(const std::string& config, const std::string& caminho, const std::string& porta,
            const std::string& senha) {
    FCopiaPrograma("Parvex", dir_.Caminho());
    dir_.Escreve("Sentrova.ini", "[CONFIG]\r\n" + config + "[FB_A]\r\nPATH=" + caminho +
                                     "\r\nURL=localhost\r\nPORT=" + porta + "\r\nUSER_NAME=" +
                                     FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString(senha) + "\r\n");
    PConfiguraLog("Eventos", dir_.Caminho());
  }
  ~Aplicacao() { PDestroiLog(); }

  const std::string& Diretorio() const { return dir_.Caminho(); }
  std::string Log() const { return FLeArquivo(FLog().NomeArquivo()); }
  // "LEVEL|message" of each event line, in order.
  std::vector<std::string> Eventos() const {
    std::vector<std::string> eventos;
    for (const TEntradaLog& e : FLeEntradasLog(Log()))
      if (e.mensagem.rfind("Evento ", 0) == 0) {
        std::string nivel = e.nivel.substr(0, e.nivel.find(' '));
        eventos.push_back(nivel + "|" + e.mensagem);
      }
    return eventos;
  }
  size_t Conta(const std::string& trecho) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t p = log.find(trecho); p != std::string::npos; p = log.find(trecho, p + 1)) ++n;
    return n;
  }

private:
  TDiretorioTemporario dir_;
};

// A listener that keeps what it hears, with the loop's time of each.
class TGravador : public IOuvinteEventos {
public:
  void PEvento(const TEventoInstancia& Evento) override {
    std::lock_guard<std::mutex> t(trava_);
    TLacoMensagens* laco = TLacoMensagens::FAtual();
    eventos_.push_back({Evento, laco ? laco->Agora() : TLacoMensagens::Instante{}});
  }
  struct TOuvido {
    TEventoInstancia Evento;
    TLacoMensagens::Instante Quando;
  };
  std::vector<TOuvido> Ouvidos() const {
    std::lock_guard<std::mutex> t(trava_);
    return eventos_;
  }
  std::vector<TOuvido> Do(TTipoEvento tipo) const {
    std::vector<TOuvido> v;
    for (const TOuvido& o : Ouvidos())
      if (o.Evento.Tipo == tipo) v.push_back(o);
    return v;
  }
  // The kinds heard, in order, by their names.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> v;
    for (const TOuvido& o : Ouvidos()) v.push_back(FNomeEvento(o.Evento.Tipo));
    return v;
  }

private:
  mutable std::mutex trava_;
  std::vector<TOuvido> eventos_;
};

// Every event the listener heard is the log's event lines and the syslog's
// entries, one each, in the same order: "LEVEL|text" in the log, "[id] text"
// at the end of the syslog entry.
void PVerificaLinhas(const Aplicacao& app, const TEscutaSyslog& syslog, const TGravador& gravador) {
  std::vector<std::string> log, entradas;
  for (const auto& o : gravador.Ouvidos()) {
    const std::string texto = TRegistroEventos::FTexto(o.Evento);
    const bool info = TRegistroEventos::FGravidade(o.Evento) == TGravidadeEvento::Informacao;
    log.push_back((info ? "INFO|" : "ALERTA|") + texto);
    entradas.push_back("[" + std::to_string(FIdEventoSistema(o.Evento.Tipo)) + "] " + texto);
  }
  EXPECT_EQ(app.Eventos(), log) << app.Log();
  const std::string ident = " SvVardonService[" + std::to_string(getpid()) + "]: ";
  EXPECT_TRUE(syslog.Aguarda(ident, entradas.size(), seconds(10)));
  std::vector<std::string> recebidas;
  for (const std::string& e : syslog.Com(ident)) recebidas.push_back(e.substr(e.find(ident) + ident.size()));
  EXPECT_EQ(recebidas, entradas);
}

// `ticks` watchdog ticks, each with its probes' results acted on; with a
// clock, each a second after the one before.
void PPassa(TDmGerenciadorFireBird& g, int ticks, TLacoMensagens::Instante* agora = nullptr) {
  for (int i = 0; i < ticks; ++i) {
    if (agora) *agora += seconds(1);
    g.tmrVerificaTimer();
    ASSERT_TRUE(g.FAguardaSondas(seconds(60)));
  }
}

// Enables the supervisor with `gravador` listening and, once the server it
// started for the instance answers, passes `ticks` watchdog ticks.
void PHabilita(TDmGerenciadorFireBird& g, const std::shared_ptr<TGravador>& gravador, const TInstanciaFirebird& a,
               const Aplicacao& app, int ticks) {
  g.PAdicionaOuvinte(gravador);
  g.PInicializa();
  ASSERT_TRUE(a.AguardaServico(seconds(30))) << app.Log();
  PPassa(g, ticks);
}

// Runs the loop (ticks on the real clock, announcements) until `condicao`.
template <typename F>
bool FBombeiaAte(TLacoMensagens& laco, F condicao, milliseconds limite) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    laco.ProcessaPendentes();
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// The starts of the instance's server so far (the wrapper records each one).
size_t FInicios(const TInstanciaFirebird& fb) {
  std::string pids = FLeArquivo(fb.Diretorio() + "run/fbserver.pids");
  return static_cast<size_t>(std::count(pids.begin(), pids.end(), '\n'));
}

}  // namespace

// A server killed after the grace period: its end (SIGKILL), the instance
// down, a start because it died (at once), and the instance back; the first
// start is the enable's.
TEST(EventosInstancia, ServidorMortoTerminaCaiIniciaEVolta) {
  const std::string senha = FSenhaDoTeste();
  TInstanciaFirebird a(senha);
  Aplicacao app("PROBETIMEOUT=2\r\n", a.Diretorio(), a.Porta(), senha);
  TEscutaSyslog syslog;
  TLacoMensagens laco;
  auto gravador = std::make_shared<TGravador>();
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    ASSERT_NO_FATAL_FAILURE(PHabilita(g, gravador, a, app, 61));
    ASSERT_EQ(a.Servidores().size(), 1u);
    const pid_t morto = a.Servidores()[0];
    EXPECT_THAT(gravador->Nomes(), ElementsAre("started"));

    a.Mata();
    ASSERT_TRUE(FBombeiaAte(laco, [&] { return !gravador->Do(TTipoEvento::Voltou).empty(); }, seconds(60)))
        << app.Log();
    ASSERT_EQ(a.Servidores().size(), 1u);
    const pid_t novo = a.Servidores()[0];
    EXPECT_THAT(gravador->Nomes(), ElementsAre("started", "ended", "down", "started", "back"));
    const auto ouvidos = gravador->Ouvidos();
    EXPECT_EQ(ouvidos[0].Evento.Causa, TCausaInicio::Habilitacao);
    EXPECT_EQ(ouvidos[0].Evento.Pid, morto);
    EXPECT_EQ(ouvidos[1].Evento.Pid, morto);
    EXPECT_EQ(ouvidos[1].Evento.Motivo, "terminou pelo sinal 9 (SIGKILL)");
    EXPECT_EQ(ouvidos[3].Evento.Causa, TCausaInicio::Morte);
    EXPECT_EQ(ouvidos[3].Evento.Pid, novo);
    EXPECT_EQ(ouvidos[4].Evento.Pid, novo);
    for (const auto& o : ouvidos) {
      EXPECT_EQ(o.Evento.ID, "A");
      EXPECT_EQ(o.Evento.Endereco, "localhost");
      EXPECT_EQ(o.Evento.Porta, a.Porta());
    }
    PVerificaLinhas(app, syslog, *gravador);
    EXPECT_EQ(app.Eventos()[3], "INFO|Evento started da instância \"A\" (localhost/" + a.Porta() + ", processo " +
                                    std::to_string(novo) + ", causa death): o servidor anterior terminou");
  }
}

// A server frozen with SIGSTOP: the instance down (no answer within the
// deadline), the frozen server ended (its pid), a start because of it, the
// old server's end, and the instance back.
TEST(EventosInstancia, ServidorCongeladoEEncerradoESubstituido) {
  const std::string senha = FSenhaDoTeste();
  TInstanciaFirebird a(senha);
  Aplicacao app("PROBETIMEOUT=1\r\n", a.Diretorio(), a.Porta(), senha);
  TEscutaSyslog syslog;
  TLacoMensagens laco;
  auto gravador = std::make_shared<TGravador>();
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    ASSERT_NO_FATAL_FAILURE(PHabilita(g, gravador, a, app, 61));
    const pid_t congelado = a.Servidores().at(0);
    ASSERT_EQ(kill(congelado, SIGSTOP), 0);
    PPassa(g, 1);
    ASSERT_TRUE(FBombeiaAte(laco, [&] { return !gravador->Do(TTipoEvento::Voltou).empty(); }, seconds(60)))
        << app.Log();
    std::vector<std::string> nomes = gravador->Nomes();
    // The old server's end comes from its reaper: after the frozen event,
    // anywhere before the instance is back.
    ASSERT_EQ(nomes.size(), 6u) << ::testing::PrintToString(nomes);
    EXPECT_THAT(std::vector<std::string>(nomes.begin(), nomes.begin() + 3), ElementsAre("started", "down", "frozen"));
    EXPECT_EQ(nomes.back(), "back");
    std::vector<std::string> meio(nomes.begin() + 3, nomes.end() - 1);
    std::sort(meio.begin(), meio.end());
    EXPECT_THAT(meio, ElementsAre("ended", "started"));
    const auto ouvidos = gravador->Ouvidos();
    EXPECT_EQ(ouvidos[1].Evento.Motivo, "o servidor aceita a conexão e não responde dentro de 1 s");
    EXPECT_EQ(ouvidos[2].Evento.Pid, congelado);
    const auto fim = gravador->Do(TTipoEvento::Encerrado);
    ASSERT_EQ(fim.size(), 1u);
    EXPECT_EQ(fim[0].Evento.Pid, congelado);
    EXPECT_EQ(fim[0].Evento.Motivo, "terminou pelo sinal 9 (SIGKILL)");
    const auto inicios = gravador->Do(TTipoEvento::Iniciado);
    ASSERT_EQ(inicios.size(), 2u);
    EXPECT_EQ(inicios[1].Evento.Causa, TCausaInicio::Congelamento);
    EXPECT_EQ(inicios[1].Evento.Pid, a.Servidores().at(0));
    PVerificaLinhas(app, syslog, *gravador);
  }
}

// A wrong password for a running server: the refusal is told once however
// many probes meet it, its log entry is written in full once and its
// repeats counted; no other server is started. At the stop Parvex, refused
// as well, is told with what it printed.
TEST(EventosInstancia, SenhaErradaUmaRecusaPorSequenciaEParvexDizPorQue) {
  const std::string senha = FSenhaDoTeste();
  TInstanciaFirebird a(senha);
  Aplicacao app("PROBETIMEOUT=2\r\nSTOPTIMEOUT=2\r\n", a.Diretorio(), a.Porta(), "outra-senha");
  TEscutaSyslog syslog;
  TLacoMensagens laco;
  auto gravador = std::make_shared<TGravador>();
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    ASSERT_NO_FATAL_FAILURE(PHabilita(g, gravador, a, app, 6));
    const pid_t servidor = a.Servidores().at(0);
    EXPECT_THAT(gravador->Nomes(), ElementsAre("started", "login_refused"));
    EXPECT_EQ(gravador->Do(TTipoEvento::LoginRecusado).at(0).Evento.Pid, servidor);
    EXPECT_EQ(g.FFalhasDeAnexacao("A"), 6u);
    EXPECT_EQ(app.Conta("Erro ao conectar ao banco"), 1u) << app.Log();
    EXPECT_EQ(FInicios(a), 1u);
  }
  const auto parvex = gravador->Do(TTipoEvento::Parvex);
  ASSERT_EQ(parvex.size(), 1u) << app.Log();
  EXPECT_THAT(parvex[0].Evento.Motivo, ::testing::StartsWith("saiu com o código 0; escreveu: "));
  EXPECT_THAT(parvex[0].Evento.Motivo, HasSubstr("password")) << "Parvex's own words: the login was refused";
  EXPECT_THAT(app.Log(), ::testing::Not(HasSubstr("outra-senha")));
  PVerificaLinhas(app, syslog, *gravador);
  EXPECT_TRUE(a.Servidores().empty());
}

// A wrong PATH: every start fails at once, each told; the starts back off
// on the loop's clock (1 s after the second in a row, then twice as long
// each time, up to RESTARTDELAYMAX), each start held back told once; the
// instance, down, costs one attach a tick.
TEST(EventosInstancia, CaminhoErradoRecuaEAvisaCadaInicio) {
  TInstanciaFirebird a;  // never started: only its port and directory
  TDiretorioTemporario vazio;
  Aplicacao app("PROBETIMEOUT=1\r\nRESTARTDELAYMAX=20\r\n", vazio / "nao-existe", a.Porta(), "x");
  TEscutaSyslog syslog;
  TLacoMensagens::Instante agora{};
  TLacoMensagens laco([&] { return agora; });
  auto gravador = std::make_shared<TGravador>();
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PAdicionaOuvinte(gravador);
    g.PInicializa();
    EXPECT_EQ(g.RecuoMaximo(), seconds(20));
    PPassa(g, 150, &agora);
    // The first check makes its ten attempts; once the instance is down,
    // each tick makes one.
    EXPECT_EQ(g.FFalhasDeAnexacao("A"), 10u + 89u);
  }
  std::vector<long long> inicios;
  for (const auto& o : gravador->Do(TTipoEvento::InicioFalhou))
    inicios.push_back(std::chrono::duration_cast<seconds>(o.Quando.time_since_epoch()).count());
  // The enable's, the first check's (tick 61, at once), then 1, 2, 4, 8, 16,
  // 20, 20 s after the one before.
  EXPECT_THAT(inicios, ElementsAre(0, 61, 62, 64, 68, 76, 92, 112, 132));
  const auto recuos = gravador->Do(TTipoEvento::EmRecuo);
  // Held at 63, 65, 69, 77, 93, 113 and 133.
  ASSERT_EQ(recuos.size(), 7u);
  EXPECT_EQ(recuos[0].Evento.Motivo, "o próximo início espera 1 s: 3 início(s) seguido(s) sem resposta");
  EXPECT_EQ(recuos[5].Evento.Motivo, "o próximo início espera 19 s: 8 início(s) seguido(s) sem resposta");
  EXPECT_EQ(recuos[6].Evento.Motivo, "o próximo início espera 19 s: 9 início(s) seguido(s) sem resposta");
  EXPECT_EQ(gravador->Do(TTipoEvento::Caiu).size(), 1u);
  EXPECT_TRUE(gravador->Do(TTipoEvento::Iniciado).empty());
  // The probes' failures: one in full, the rest counted.
  EXPECT_EQ(app.Conta("Erro ao conectar ao banco"), 1u);
  PVerificaLinhas(app, syslog, *gravador);
}

// A port held by a program Sentrova did not start (a listener of this test):
// told once with its pid and name, and no server is started onto it while it
// is held; once it is free, the next start runs the server, which answers.
TEST(EventosInstancia, PortaOcupadaNaoIniciaNadaAteSerLiberada) {
  const std::string senha = FSenhaDoTeste();
  TInstanciaFirebird a(senha);
  auto alheio = std::make_unique<TOuvinteMudo>(a.NumeroPorta());
  Aplicacao app("PROBETIMEOUT=1\r\n", a.Diretorio(), a.Porta(), senha);
  TEscutaSyslog syslog;
  TLacoMensagens::Instante agora{};
  TLacoMensagens laco([&] { return agora; });
  auto gravador = std::make_shared<TGravador>();
  std::string nome = FLeArquivo("/proc/self/comm");
  nome.erase(nome.find_last_not_of('\n') + 1);
  {
    TDmGerenciadorFireBird g(app.Diretorio());
    g.PAdicionaOuvinte(gravador);
    g.PInicializa();
    PPassa(g, 66, &agora);
    EXPECT_EQ(FInicios(a), 0u);
    const auto ocupada = gravador->Do(TTipoEvento::PortaOcupada);
    ASSERT_EQ(ocupada.size(), 1u) << app.Log();
    EXPECT_EQ(ocupada[0].Evento.Pid, getpid());
    EXPECT_EQ(ocupada[0].Evento.Motivo, "a porta " + a.Porta() + " é mantida pelo processo " +
                                            std::to_string(getpid()) + " (" + nome +
                                            "), que o Sentrova não iniciou; nenhum servidor será iniciado até que "
                                            "ela seja liberada");
    EXPECT_TRUE(gravador->Do(TTipoEvento::Iniciado).empty());

    alheio.reset();
    // The next start that is due runs the server (after the delay the held
    // starts earned), and it answers.
    for (int i = 0; i < 120 && gravador->Do(TTipoEvento::Voltou).empty(); ++i) {
      PPassa(g, 1, &agora);
      if (!gravador->Do(TTipoEvento::Iniciado).empty())
        FEsperaAte([&] { return a.PortaAberta(); }, seconds(30));
    }
    ASSERT_EQ(gravador->Do(TTipoEvento::Voltou).size(), 1u) << app.Log();
    EXPECT_EQ(FInicios(a), 1u);
    EXPECT_EQ(gravador->Do(TTipoEvento::Iniciado).at(0).Evento.Causa, TCausaInicio::FalhaSonda);
    EXPECT_EQ(gravador->Do(TTipoEvento::PortaOcupada).size(), 1u);
  }
  PVerificaLinhas(app, syslog, *gravador);
}
