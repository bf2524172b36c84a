// The status answers for machines (/status.json, /metrics, /health) and
// `Sentrova /STATUS`, from the real service program supervising real
// Firebird servers through a kill, a freeze, a wrong password, a disable and
// its own end; read by real HTTP clients, and the metrics by promtool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/ConsultaStatus.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "tests/support/AplicacaoServico.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/OuvinteMudo.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/SupervisorComPagina.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using std::chrono::seconds;
using Json = nlohmann::json;

namespace {

std::string FSenhaDoTeste() {
  return std::string("Et4-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct TResposta {
  int Status = 0;
  std::string Cabecalho;
  std::string Corpo;
};

// GET `alvo` over a real TCP connection.
TResposta FPede(uint16_t porta, const std::string& alvo) {
  const TRespostaBruta bruta = FEnviaBruto(porta, FMontaPedido("GET", alvo), seconds(30));
  TResposta r;
  const size_t fim = bruta.Bytes.find("\r\n\r\n");
  if (bruta.Bytes.rfind("HTTP/1.1 ", 0) != 0 || fim == std::string::npos) return r;
  r.Status = std::stoi(bruta.Bytes.substr(9, 3));
  r.Cabecalho = bruta.Bytes.substr(0, fim);
  r.Corpo = bruta.Bytes.substr(fim + 4);
  return r;
}

Json FStatus(uint16_t porta) {
  const TResposta r = FPede(porta, "/status.json");
  if (r.Status != 200) return Json();
  return Json::parse(r.Corpo, nullptr, false);
}

// The instance `id` of a status, or null.
const Json* FInstancia(const Json& status, const std::string& id) {
  if (!status.is_object()) return nullptr;
  for (const Json& i : status["instances"])
    if (i["id"] == id) return &i;
  return nullptr;
}

// Waits until the status's instance `id` satisfies `condicao`; returns the
// last status seen.
Json FAguardaInstancia(uint16_t porta, const std::string& id, const std::function<bool(const Json&)>& condicao,
                       std::chrono::milliseconds limite = seconds(60)) {
  Json ultimo;
  FEsperaAte(
      [&] {
        ultimo = FStatus(porta);
        const Json* i = FInstancia(ultimo, id);
        return i && condicao(*i);
      },
      limite);
  return ultimo;
}

// promtool's verdict on the metrics as curl fetches them: exit status and output.
int FVerificaMetricas(uint16_t porta, std::string& saida) {
  int codigo = -1;
  saida = FExecutaComando("command -v promtool >/dev/null || { echo 'promtool is missing: scripts/setup.sh "
                          "installs prometheus'; exit 127; }; curl -sf http://127.0.0.1:" +
                              std::to_string(porta) + "/metrics | promtool check metrics 2>&1",
                          codigo);
  return codigo;
}

// `Sentrova /STATUS` run beside the service: exit status, standard output and error.
struct TStatusLinha {
  int Codigo = -1;
  std::string Saida, Erros;
};
TStatusLinha FStatusLinha(const AplicacaoServico& app) {
  TStatusLinha r;
  r.Codigo = FExecutaAteOFim({app.Programa(), "/STATUS"}, app.Diretorio(), &r.Saida, &r.Erros, seconds(60));
  return r;
}

long long FPid(const Json& i) { return i["pid"].is_number() ? i["pid"].get<long long>() : 0; }

}  // namespace

// Three instances: A and B answer, C's password in Sentrova.ini is wrong.
// Then A's server is killed, B's frozen, and the instances disabled; the
// status, the metrics, the health check and /STATUS tell each step; /STATUS
// finds no service once it has ended.
TEST(EstadoServico, MorteCongelamentoSenhaErradaEDesabilitacao) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha), b(Senha), c(Senha);
  AplicacaoServico app("PROBETIMEOUT=1\r\n" + FSecaoInstancia("A", a, Senha) + FSecaoInstancia("B", b, Senha) +
                       FSecaoInstancia("C", c, Senha + "-errada"));
  TProcessoFilho sentrova({app.Programa()}, app.Diretorio());
  const uint16_t porta = app.PortaPagina();
  auto fRespondendo = [](const Json& i) { return i["state"] == "answering"; };

  Json status = FAguardaInstancia(porta, "A", fRespondendo);
  status = FAguardaInstancia(porta, "B", fRespondendo);
  status = FAguardaInstancia(porta, "C", [](const Json& i) { return i["state"] == "login_refused"; });
  ASSERT_TRUE(FInstancia(status, "C")) << sentrova.Erros() << app.Log();
  EXPECT_EQ(status["pid"], sentrova.Pid());
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["auto_recover"], true);
  EXPECT_TRUE(status["next_restart"].is_null());
  for (const auto& [id, fb] : {std::pair<std::string, TInstanciaFirebird*>{"A", &a}, {"B", &b}}) {
    const Json* i = FInstancia(status, id);
    ASSERT_TRUE(i) << id;
    EXPECT_EQ((*i)["state"], "answering") << id;
    EXPECT_EQ((*i)["port"], fb->Porta());
    EXPECT_EQ(FPid(*i), fb->Servidores().at(0)) << id;
    EXPECT_TRUE((*i)["server_started_at"].is_string()) << id;
    EXPECT_EQ((*i)["restarts"], 0) << id;
    EXPECT_THAT((*i)["server_version"].get<std::string>(), HasSubstr("Firebird 3.0")) << id;
    EXPECT_TRUE((*i)["last_success_at"].is_string()) << id;
    EXPECT_TRUE((*i)["last_failure"].is_null()) << id;
  }
  EXPECT_THAT((*FInstancia(status, "C"))["last_failure"]["reason"].get<std::string>(),
              StartsWith("login_refused: "));
  // The password is nowhere in the answers.
  for (const char* alvo : {"/status.json", "/metrics", "/health"}) {
    const TResposta r = FPede(porta, alvo);
    EXPECT_THAT(r.Corpo, Not(HasSubstr(Senha))) << alvo;
    EXPECT_THAT(r.Corpo, Not(HasSubstr(FEncriptaString(Senha)))) << alvo;
  }
  EXPECT_THAT(FPede(porta, "/status.json").Cabecalho, HasSubstr("Content-Type: application/json"));
  EXPECT_THAT(FPede(porta, "/metrics").Cabecalho, HasSubstr("Content-Type: text/plain; version=0.0.4"));
  TResposta saude = FPede(porta, "/health");
  EXPECT_EQ(saude.Status, 503);
  EXPECT_THAT(saude.Corpo, HasSubstr("\"C\" não responde (login_refused)"));
  TStatusLinha linha = FStatusLinha(app);
  EXPECT_EQ(linha.Codigo, 1) << linha.Saida << linha.Erros;
  EXPECT_THAT(linha.Saida, HasSubstr("login_refused"));
  EXPECT_THAT(linha.Saida, HasSubstr(a.Host() + ":" + a.Porta()));
  std::string promtool;
  EXPECT_EQ(FVerificaMetricas(porta, promtool), 0) << promtool;

  // Killed: started again, for its death; its end is the last failure.
  const long long pidA = a.Servidores().at(0);
  ASSERT_EQ(kill(static_cast<pid_t>(pidA), SIGKILL), 0);
  status = FAguardaInstancia(porta, "A", [&](const Json& i) {
    return i["restarts_by_cause"]["death"] == 1 && i["state"] == "answering" && FPid(i) != pidA;
  });
  const Json* ia = FInstancia(status, "A");
  ASSERT_TRUE(ia);
  EXPECT_EQ((*ia)["restarts_by_cause"]["death"], 1) << status.dump(1);
  // The server's end, then the probe that found the instance down.
  EXPECT_THAT((*ia)["last_failure"]["reason"].get<std::string>(), StartsWith("down: ")) << status.dump(1);
  EXPECT_EQ((*ia)["restarts"], 1);

  // Frozen: ended and started again, for the freeze.
  const long long pidB = b.Servidores().at(0);
  ASSERT_EQ(kill(static_cast<pid_t>(pidB), SIGSTOP), 0);
  status = FAguardaInstancia(porta, "B", [&](const Json& i) {
    return i["restarts_by_cause"]["freeze"] == 1 && i["state"] == "answering" && FPid(i) != pidB;
  });
  const Json* ib = FInstancia(status, "B");
  ASSERT_TRUE(ib);
  EXPECT_EQ((*ib)["restarts_by_cause"]["freeze"], 1) << status.dump(1);
  EXPECT_EQ((*ib)["restarts_by_cause"]["death"], 0) << status.dump(1);
  const TResposta metricas = FPede(porta, "/metrics");
  EXPECT_THAT(metricas.Corpo, HasSubstr("sentrova_instance_restarts_total{id=\"A\",reason=\"death\"} 1\n"));
  EXPECT_THAT(metricas.Corpo, HasSubstr("sentrova_instance_restarts_total{id=\"B\",reason=\"freeze\"} 1\n"));
  EXPECT_THAT(metricas.Corpo, HasSubstr("sentrova_instance_up{id=\"A\"} 1\n"));
  EXPECT_THAT(metricas.Corpo, HasSubstr("sentrova_instance_state{id=\"C\",state=\"login_refused\"} 1\n"));
  EXPECT_EQ(FVerificaMetricas(porta, promtool), 0) << promtool;

  // Disabled: every instance says so, and none is due to answer.
  sentrova.Sinaliza(SIGUSR2);
  EXPECT_TRUE(FEsperaAte(
      [&] {
        status = FStatus(porta);
        if (!status.is_object() || status["enabled"] != false) return false;
        for (const Json& i : status["instances"])
          if (i["state"] != "disabled" || !i["pid"].is_null()) return false;
        return true;
      },
      seconds(60)))
      << status.dump(1);
  EXPECT_EQ(FPede(porta, "/health").Status, 200);
  EXPECT_THAT(FPede(porta, "/metrics").Corpo, HasSubstr("sentrova_enabled 0\n"));
  linha = FStatusLinha(app);
  EXPECT_EQ(linha.Codigo, 0) << linha.Saida << linha.Erros;
  EXPECT_THAT(linha.Saida, HasSubstr("disabled"));

  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(60)), 0) << sentrova.Erros();
  linha = FStatusLinha(app);
  EXPECT_EQ(linha.Codigo, 3) << linha.Saida << linha.Erros;
  EXPECT_THAT(linha.Erros, HasSubstr("O serviço não respondeu em 127.0.0.1:" + std::to_string(porta)));
  // Each request was logged as the page's are.
  EXPECT_GE(app.Ocorrencias("Recebida requisição HTTP de 127.0.0.1: "), 10u);
}

// With every instance answering, /STATUS exits 0 with one line per
// instance; with one whose server cannot start, 1.
TEST(EstadoServico, StatusDaLinhaDeComandoComTodasRespondendoEComUmaParada) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha), b(Senha);
  auto fRespondendo = [](const Json& i) { return i["state"] == "answering"; };
  auto fLinhas = [](const std::string& saida) {
    std::vector<std::string> linhas;
    for (size_t i = 0, j; i < saida.size(); i = j + 1) {
      j = saida.find('\n', i);
      if (j == std::string::npos) j = saida.size();
      linhas.push_back(saida.substr(i, j - i));
    }
    return linhas;
  };
  {
    AplicacaoServico app(FSecaoInstancia("A", a, Senha) + FSecaoInstancia("B", b, Senha));
    TProcessoFilho sentrova({app.Programa()}, app.Diretorio());
    FAguardaInstancia(app.PortaPagina(), "A", fRespondendo);
    FAguardaInstancia(app.PortaPagina(), "B", fRespondendo);
    const TStatusLinha linha = FStatusLinha(app);
    EXPECT_EQ(linha.Codigo, 0) << linha.Saida << linha.Erros;
    const std::vector<std::string> linhas = fLinhas(linha.Saida);
    ASSERT_EQ(linhas.size(), 3u) << linha.Saida;
    EXPECT_THAT(linhas[0], HasSubstr("SITUAÇÃO"));
    EXPECT_THAT(linhas[1], ::testing::StartsWith("A "));
    EXPECT_THAT(linhas[1], HasSubstr(a.Host() + ":" + a.Porta()));
    EXPECT_THAT(linhas[1], HasSubstr(" answering "));
    EXPECT_THAT(linhas[1], HasSubstr(" " + std::to_string(a.Servidores().at(0)) + " "));
    EXPECT_THAT(linhas[2], ::testing::StartsWith("B "));
    sentrova.Sinaliza(SIGTERM);
    EXPECT_EQ(sentrova.EsperaFim(seconds(60)), 0) << sentrova.Erros();
  }
  TDiretorioTemporario semServidor;
  TPortaReservada portaSem;
  AplicacaoServico app(FSecaoInstancia("A", a, Senha) + "[FB_Sem]\r\nPATH=" + semServidor.Caminho() +
                       "\r\nURL=127.0.0.1\r\nPORT=" + portaSem.Texto() + "\r\n");
  TProcessoFilho sentrova({app.Programa()}, app.Diretorio());
  FAguardaInstancia(app.PortaPagina(), "A", fRespondendo);
  const TStatusLinha linha = FStatusLinha(app);
  EXPECT_EQ(linha.Codigo, 1) << linha.Saida << linha.Erros;
  const std::vector<std::string> linhas = fLinhas(linha.Saida);
  ASSERT_EQ(linhas.size(), 3u) << linha.Saida;
  EXPECT_THAT(linhas[2], ::testing::StartsWith("Sem "));
  EXPECT_THAT(linhas[2], HasSubstr(" not_answering "));
  EXPECT_THAT(linhas[2], HasSubstr(" start_failed: "));
  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(60)), 0) << sentrova.Erros();
}

// /STATUS waits a bounded time for a service that accepts and never answers.
TEST(EstadoServico, StatusDaLinhaDeComandoDesisteDeUmServicoMudo) {
  TOuvinteMudo mudo;
  TDiretorioTemporario dir;
  const std::string programa = FCopiaPrograma("Sentrova", dir.Caminho());
  dir.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + std::to_string(mudo.Porta()) + "\r\n");
  std::string saida, erros;
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(FExecutaAteOFim({programa, "/status"}, dir.Caminho(), &saida, &erros, seconds(60)), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, PrazoConsultaStatus);
  EXPECT_TRUE(mudo.AguardaConexao(seconds(0)));
  EXPECT_THAT(erros, HasSubstr("sem resposta em 5 s"));
  EXPECT_EQ(saida, "");
}

// A scrape while the watchdog's probe waits on a frozen server's login
// answers at once: before that probe gives up and the server is replaced.
TEST(EstadoServico, RaspagemComServidorCongeladoRespondeAntesDaSonda) {
  const std::string Senha = FSenhaDoTeste();
  TInstanciaFirebird a(Senha);
  AplicacaoServico app("PROBETIMEOUT=10\r\n" + FSecaoInstancia("A", a, Senha));
  TProcessoFilho sentrova({app.Programa()}, app.Diretorio());
  const uint16_t porta = app.PortaPagina();
  Json status = FAguardaInstancia(porta, "A", [](const Json& i) { return i["state"] == "answering"; });
  ASSERT_TRUE(FInstancia(status, "A")) << app.Log();
  const long long pid = a.Servidores().at(0);
  const std::string substituido = "O servidor da instância \"A\" (processo " + std::to_string(pid) + ") não responde";
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  // At least two ticks: a probe of the frozen server is under way.
  std::this_thread::sleep_for(seconds(2));
  for (const char* alvo : {"/metrics", "/status.json", "/health", "/metrics"}) {
    const TResposta r = FPede(porta, alvo);
    EXPECT_TRUE(r.Status == 200 || r.Status == 503) << alvo;
    EXPECT_THAT(app.Log(), Not(HasSubstr(substituido))) << alvo << ": answered only after the probe gave up";
  }
  // That probe was under way: it gives up, and the server is replaced.
  status = FAguardaInstancia(porta, "A", [](const Json& i) { return i["restarts_by_cause"]["freeze"] == 1; });
  EXPECT_THAT(app.Log(), HasSubstr(substituido));
  sentrova.Sinaliza(SIGTERM);
  EXPECT_EQ(sentrova.EsperaFim(seconds(60)), 0) << sentrova.Erros();
}

// The answers for machines come from what the supervisor keeps: a request
// for them probes nothing (the page's request probes the instance that is
// down and logs its failed attach), and one made while a server is frozen
// in its login answers before the watchdog's probe of it gives up.
class EstadoServicoSonda : public SupervisorComPagina {
protected:
  std::string Log() { return FLeArquivo(FArquivoLogDeHoje(app_.Caminho(), "Teste")); }
  size_t Ocorrencias(const std::string& texto) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t i = log.find(texto); i != std::string::npos; i = log.find(texto, i + 1)) ++n;
    return n;
  }
};

TEST_F(EstadoServicoSonda, PedidosDeEstadoNaoSondamNada) {
  TOuvinteMudo mudo;      // nothing answers there: a probe of it would wait its deadline
  TPortaReservada livre;  // nothing listens there: a probe of it logs its failure
  Inicia("AUTORECOVER=0\r\nPROBETIMEOUT=2\r\n",
         "[FB_Mudo]\r\nPATH=/nao/existe/mudo/\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(mudo.Porta()) +
             "\r\n[FB_Livre]\r\nPATH=/nao/existe/livre/\r\nURL=127.0.0.1\r\nPORT=" + livre.Texto() + "\r\n");
  for (const char* alvo : {"/status.json", "/metrics", "/health", "/status.json?x=1"}) {
    const TResposta r = FPede(web_->PortaLocal(), alvo);
    EXPECT_EQ(r.Status, std::string(alvo) == "/health" ? 503 : 200) << alvo;
  }
  // A listener that Sentrova did not start holds Mudo's port.
  EXPECT_EQ(FPede(web_->PortaLocal(), "/health").Corpo, "instância \"Mudo\" não responde (port_taken)\n");
  EXPECT_FALSE(mudo.AguardaConexao(std::chrono::milliseconds(0)));
  EXPECT_THAT(Log(), Not(HasSubstr("Erro ao conectar ao banco")));
  EXPECT_EQ(Ocorrencias("Recebida requisição HTTP de 127.0.0.1: "), 5u);
  // The page probes: both instances, each on its own.
  EXPECT_EQ(FPede(web_->PortaLocal(), "/").Status, 200);
  EXPECT_TRUE(mudo.AguardaConexao(seconds(10)));
  EXPECT_THAT(Log(), HasSubstr("Erro ao conectar ao banco"));
}

// Scrapes from several HTTP connection threads while the store changes
// (events and probe reports from other threads): every answer is whole and
// reads as what it claims to be.
class EstadoServicoThreads : public EstadoServicoSonda {};

TEST_F(EstadoServicoThreads, RaspagensEnquantoOQuadroMuda) {
  TPortaReservada a, b;
  Inicia("AUTORECOVER=0\r\n", "[FB_A]\r\nPATH=/nao/existe/a/\r\nURL=127.0.0.1\r\nPORT=" + a.Texto() +
                                  "\r\n[FB_B]\r\nPATH=/nao/existe/b/\r\nURL=127.0.0.1\r\nPORT=" + b.Texto() + "\r\n");
  TQuadroInstancias& quadro = gerenciador_->Quadro();
  const uint16_t porta = web_->PortaLocal();
  std::atomic<bool> fim{false};
  std::atomic<int> erradas{0}, respostas{0};
  int inicios = 0;
  // Until the clients got 200 answers between the changes.
  std::thread escritor([&] {
    for (int i = 1; respostas < 200; ++i) {
      inicios = i;
      TEventoInstancia e;
      e.Tipo = TTipoEvento::Iniciado;
      e.ID = "A";
      e.Pid = i;
      e.Causa = TCausaInicio::Morte;
      quadro.PEvento(e);
      TRelatoSonda relato;
      relato.Resultado = i % 2 ? TResultadoSonda::Ativo : TResultadoSonda::SemResposta;
      relato.Inicio = std::chrono::system_clock::now();
      quadro.PSonda("B", relato, true);
    }
    fim = true;
  });
  std::vector<std::thread> clientes;
  for (const char* alvo : {"/status.json", "/metrics", "/health", "/status.json"})
    clientes.emplace_back([&, alvo] {
      do {
        const TResposta r = FPede(porta, alvo);
        ++respostas;
        bool certa = r.Status == 200 || (r.Status == 503 && std::string(alvo) == "/health");
        if (std::string(alvo) == "/status.json") {
          const Json j = Json::parse(r.Corpo, nullptr, false);
          certa = certa && j.is_object() && j["instances"].size() == 2;
        } else if (std::string(alvo) == "/metrics") {
          certa = certa && r.Corpo.find("sentrova_instance_databases{id=\"B\"}") != std::string::npos;
        }
        if (!certa) ++erradas;
      } while (!fim);
    });
  escritor.join();
  for (auto& t : clientes) t.join();
  EXPECT_EQ(erradas, 0);
  const Json final = FStatus(porta);
  ASSERT_TRUE(final.is_object());
  EXPECT_EQ(final["instances"][0]["pid"], inicios);
  // The enable's start failed (no server program): the first start here is
  // the first server, the others are restarts.
  EXPECT_EQ(final["instances"][0]["restarts_by_cause"]["death"], inicios - 1);
}
