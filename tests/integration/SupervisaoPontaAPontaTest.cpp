// The service program supervising real Firebird servers, end to end: Sentrova
// and Parvex copied side by side, isolated instances on their own ports.
// Starting every instance, the watchdog after its real 60-second grace
// period, the stop through Parvex at SIGTERM, and the children the service
// leaves behind (none unreaped).
//
// Each test waits out the grace period once, so the behaviours are checked
// along one run of the program rather than one run each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <set>
#include <thread>

#include "tests/support/ArvoreProcessos.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Relogio = std::chrono::steady_clock;

namespace {

// SYSDBA's password of the test instances: one that appears nowhere else, so
// finding it in the log means it leaked.
const std::string SenhaInstancias = "Kq7-e2e-Segredo";

// The grace period: the 60 ticks after the watchdog is armed.
const seconds Carencia(61);

std::string FSemBrancosFinais(std::string texto) {
  while (!texto.empty() && texto.back() == ' ') texto.pop_back();
  return texto;
}

// The service's directory with its two programs and its configuration.
class AplicacaoSentrova {
public:
  AplicacaoSentrova(const std::string& autoRecover, const std::vector<std::pair<std::string, TInstanciaFirebird*>>& instancias) {
    sentrova_ = FCopiaPrograma("Sentrova", dir_.Caminho());
    FCopiaPrograma("Parvex", dir_.Caminho());
    std::string ini = "[CONFIG]\r\nAUTORECOVER=" + autoRecover + "\r\nMANTAINANCEPORT=" + porta_.Texto() + "\r\n";
    for (const auto& [id, fb] : instancias) ini += FSecaoInstancia(id, *fb);
    dir_.Escreve("Sentrova.ini", ini);
  }

  const std::string& Programa() const { return sentrova_; }
  const std::string& Diretorio() const { return dir_.Caminho(); }
  int PortaManutencao() const { return porta_.Numero(); }
  std::string Log() const { return FLeArquivo(FArquivoLogDeHoje(dir_.Caminho(), "Sentrova")); }
  bool LogContem(const std::string& texto) const { return Log().find(texto) != std::string::npos; }
  // "level|sender|message" of every entry, blanks of the padding removed.
  std::vector<std::string> Entradas() const {
    std::vector<std::string> linhas;
    for (const TEntradaLog& e : FLeEntradasLog(Log()))
      linhas.push_back(FSemBrancosFinais(e.nivel) + "|" + FSemBrancosFinais(e.origem) + "|" + e.mensagem);
    return linhas;
  }
  // The DEBUG line of the stop of one instance.
  std::string LinhaParvex(const TInstanciaFirebird& fb) const {
    return "DEBUG|TDmGerenciadorFireBird|\"" + Diretorio() + "Parvex\" " + fb.Servidor() + " " + fb.Usuario() +
           " ****";
  }

private:
  TDiretorioTemporario dir_;
  TPortaReservada porta_;
  std::string sentrova_;
};

// The servers of the instances, as a set of pids.
std::set<pid_t> FServidores(const std::vector<const TInstanciaFirebird*>& instancias) {
  std::set<pid_t> servidores;
  for (const TInstanciaFirebird* fb : instancias)
    for (pid_t pid : fb->Servidores()) servidores.insert(pid);
  return servidores;
}

std::set<pid_t> FPidsFilhos(pid_t servico) {
  std::set<pid_t> filhos;
  for (const TEstadoProcesso& filho : FFilhosDe(servico)) filhos.insert(filho.Pid);
  return filhos;
}

// No child of the service stays a zombie: a child that has just ended is one
// until the service reaps it, so only one that the service does not reap
// counts.
void PVerificaSemZumbis(pid_t servico) {
  std::vector<pid_t> suspeitos = FZumbisDe(servico);
  auto fAindaZumbis = [&] {
    std::vector<pid_t> restantes;
    for (pid_t pid : FZumbisDe(servico))
      if (std::count(suspeitos.begin(), suspeitos.end(), pid) > 0) restantes.push_back(pid);
    return restantes;
  };
  EXPECT_TRUE(FEsperaAte([&] { return fAindaZumbis().empty(); }))
      << ::testing::PrintToString(fAindaZumbis()) << " left zombies";
}

// The service's children are exactly the instances' servers (nothing else
// it started is still around), and none is a zombie.
void PVerificaFilhos(pid_t servico, const std::vector<const TInstanciaFirebird*>& instancias) {
  PVerificaSemZumbis(servico);
  EXPECT_TRUE(FEsperaAte([&] { return FPidsFilhos(servico) == FServidores(instancias); }, seconds(5)))
      << FPidsFilhos(servico).size() << " children, " << FServidores(instancias).size() << " servers";
}

pid_t FPaiDe(pid_t pid) {
  TEstadoProcesso estado;
  return FEstadoProcesso(pid, estado) ? estado.Pai : -1;
}

// The stop is the last thing done: the Parvex runs (`parvex`, in order),
// then only events of the supervisor (`eventos`: their kinds, in any order,
// such as each Parvex run's outcome and each server's end), then the log's
// last line.
void PVerificaParada(const std::vector<std::string>& entradas, const std::vector<std::string>& parvex,
                     std::multiset<std::string> eventos) {
  auto primeiro = std::find(entradas.begin(), entradas.end(), parvex.at(0));
  ASSERT_NE(primeiro, entradas.end());
  ASSERT_GE(static_cast<size_t>(entradas.end() - primeiro), parvex.size() + 1);
  EXPECT_EQ(std::vector<std::string>(primeiro, primeiro + static_cast<long>(parvex.size())), parvex);
  EXPECT_EQ(entradas.back(), "INFO|TLog|**** Log finalizado ****");
  std::multiset<std::string> vistos;
  for (auto e = primeiro + static_cast<long>(parvex.size()); e != entradas.end() - 1; ++e) {
    const size_t inicio = e->find("|TDmGerenciadorFireBird|Evento ");
    ASSERT_NE(inicio, std::string::npos) << *e;
    const size_t nome = inicio + std::string("|TDmGerenciadorFireBird|Evento ").size();
    vistos.insert(e->substr(nome, e->find(' ', nome) - nome));
  }
  EXPECT_EQ(vistos, eventos);
}
}  // namespace

// One run of the service with two instances:
//  - both are started and answer, as children of the service;
//  - B, killed during the grace period, is started again at once: its end
//    is checked then, grace period or not. A status request probed B just
//    before; the check probes with connections of its own, so nothing of
//    that request's ends it (nothing goes to standard error);
//  - A, killed after the grace period, is started again within seconds;
//  - no child is ever left a zombie;
//  - SIGTERM stops both servers through Parvex, logs each stop command with
//    the password masked right before the log's last line, and exits 0.
TEST(SupervisaoPontaAPonta, IniciaRecuperaEParaAsInstancias) {
  TInstanciaFirebird a(SenhaInstancias), b(SenhaInstancias);
  AplicacaoSentrova app("1", {{"A", &a}, {"B", &b}});
  Relogio::time_point inicio = Relogio::now();
  TProcessoFilho sentrova({app.Programa()}, app.Diretorio());

  // Both started at service start.
  ASSERT_TRUE(a.AguardaServico(seconds(30))) << sentrova.Erros() << app.Log();
  ASSERT_TRUE(b.AguardaServico(seconds(30))) << sentrova.Erros() << app.Log();
  ASSERT_TRUE(FEsperaAte([&] { return app.LogContem("Serviço inicializado."); })) << app.Log();
  ASSERT_EQ(a.Servidores().size(), 1u);
  ASSERT_EQ(b.Servidores().size(), 1u);
  EXPECT_EQ(FPaiDe(a.Servidores()[0]), sentrova.Pid());
  PVerificaFilhos(sentrova.Pid(), {&a, &b});

  // The status page probes A, then B, and leaves the connection on B.
  TRespostaBruta pagina = FEnviaBruto(static_cast<uint16_t>(app.PortaManutencao()), FMontaPedido("GET", "/"));
  ASSERT_THAT(pagina.Bytes, StartsWith("HTTP/1.1 200 OK")) << pagina.Bytes;
  EXPECT_THAT(pagina.Bytes, HasSubstr(b.Porta()));

  std::vector<pid_t> antesB = b.Servidores();
  b.Mata();
  Relogio::time_point morteB = Relogio::now();
  ASSERT_LT(morteB - inicio, Carencia - seconds(5)) << "B must die within the grace period";
  ASSERT_TRUE(FEsperaAte([&] { return b.Servidores().size() == 1 && b.Servidores()[0] != antesB.at(0); },
                         seconds(30)))
      << sentrova.Erros() << app.Log();
  ASSERT_TRUE(b.AguardaServico(seconds(30))) << sentrova.Erros() << app.Log();
  EXPECT_LT(Relogio::now() - morteB, seconds(10)) << "B waited for the grace period";
  // No detach from the dead server ended a pass.
  EXPECT_THAT(sentrova.Erros(), Not(ContainsRegex("Error (reading|writing) data (from|to) the connection")));
  EXPECT_TRUE(app.LogContem("Erro ao conectar ao banco"));
  EXPECT_TRUE(sentrova.Rodando());
  PVerificaFilhos(sentrova.Pid(), {&a, &b});

  std::vector<pid_t> antes = a.Servidores();
  a.Mata();
  ASSERT_TRUE(a.AguardaServico(seconds(30))) << sentrova.Erros() << app.Log();
  std::vector<pid_t> depois = a.Servidores();
  // A second server would mean a check pass started A again before the first
  // one answered.
  ASSERT_EQ(depois.size(), 1u);
  EXPECT_NE(depois[0], antes.at(0));
  EXPECT_EQ(FPaiDe(depois[0]), sentrova.Pid());
  PVerificaFilhos(sentrova.Pid(), {&a, &b});

  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(30)), 0) << sentrova.Erros();
  EXPECT_TRUE(a.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(b.AguardaPortaFechada(seconds(30)));
  EXPECT_TRUE(FEsperaAte([&] { return a.Servidores().empty() && b.Servidores().empty(); }, seconds(30)));

  PVerificaParada(app.Entradas(), {app.LinhaParvex(a), app.LinhaParvex(b)}, {"parvex", "parvex", "ended", "ended"});
  EXPECT_THAT(app.Log(), Not(HasSubstr(SenhaInstancias)));
  EXPECT_THAT(sentrova.Erros(), Not(HasSubstr(SenhaInstancias)));
}

// With AUTORECOVER=0 a killed server stays down past the grace period, and
// no probe is made; the stop at the end still runs Parvex.
TEST(SupervisaoPontaAPonta, SemAutoRecoverInstanciaMortaFicaParada) {
  TInstanciaFirebird fb(SenhaInstancias);
  AplicacaoSentrova app("0", {{"A", &fb}});
  TProcessoFilho sentrova({app.Programa()}, app.Diretorio());
  ASSERT_TRUE(fb.AguardaServico(seconds(30))) << sentrova.Erros() << app.Log();
  ASSERT_TRUE(FEsperaAte([&] { return app.LogContem("Serviço inicializado."); })) << app.Log();
  // The watchdog was armed before this line was written.
  Relogio::time_point armado = Relogio::now();

  fb.Mata();
  milliseconds ate = std::chrono::duration_cast<milliseconds>(armado + Carencia + seconds(3) - Relogio::now());
  EXPECT_FALSE(FEsperaAte([&] { return fb.PortaAberta() || !fb.Servidores().empty(); }, ate));
  EXPECT_FALSE(app.LogContem("Erro ao conectar ao banco")) << app.Log();
  PVerificaSemZumbis(sentrova.Pid());

  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(30)), 0) << sentrova.Erros();
  // Parvex found no server: what it printed is told.
  PVerificaParada(app.Entradas(), {app.LinhaParvex(fb)}, {"parvex"});
  const std::vector<std::string> entradas = app.Entradas();
  const std::string evento =
      "ALERTA|TDmGerenciadorFireBird|Evento parvex da instância \"A\" (" + fb.Host() + "/" + fb.Porta() + ", processo ";
  EXPECT_TRUE(std::any_of(entradas.begin(), entradas.end(), [&](const std::string& e) {
    return e.rfind(evento, 0) == 0 && e.find("): saiu com o código 0; escreveu: ") != std::string::npos;
  })) << app.Log();
}
