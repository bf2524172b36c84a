// The real Sentrova program's status page under attack: run with a small
// descriptor limit (prlimit), flooded with idle connections, parallel
// requests and large bodies; it must keep answering, stay small and keep its
// log small. The test's own side raises its descriptor limit to hold
// thousands of connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/ArvoreProcessos.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::StartsWith;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

class ServicoHTTPLimites : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The client side holds thousands of connections.
    rlimit limite{};
    getrlimit(RLIMIT_NOFILE, &limite);
    limite.rlim_cur = std::min<rlim_t>(limite.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &limite);
  }

  // Sentrova with no instance, its descriptors limited to `descritores`,
  // run through `antes` (a program and its arguments that run the rest).
  // `iniciado` runs once it started, before its port opens.
  void Inicia(int descritores, const std::string& config = {}, std::vector<std::string> antes = {},
              const std::function<void()>& iniciado = {}) {
    const std::string programa = FCopiaPrograma("Sentrova", dir_.Caminho());
    dir_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + porta_.Texto() + "\r\n" + config);
    const std::string limite = std::to_string(descritores);
    for (const std::string& a : {std::string("/usr/bin/prlimit"), "--nofile=" + limite + ":" + limite, programa})
      antes.push_back(a);
    sentrova_ = std::make_unique<TProcessoFilho>(antes, dir_.Caminho());
    if (iniciado) iniciado();
    ASSERT_TRUE(FAguardaPorta(porta_.Numero(), true, 20s)) << sentrova_->Erros();
    for (const auto& entrada : std::filesystem::directory_iterator(dir_.Caminho())) {
      const std::string nome = entrada.path().filename().string();
      if (nome.rfind("LogSentrova", 0) == 0) log_ = entrada.path().string();
    }
    ASSERT_FALSE(log_.empty());
  }
  void TearDown() override {
    if (sentrova_ && sentrova_->Rodando()) {
      sentrova_->Sinaliza(SIGTERM);
      EXPECT_EQ(sentrova_->EsperaFim(20s), 0);
    }
  }

  uint16_t Porta() const { return static_cast<uint16_t>(porta_.Numero()); }
  // The page within `limite`, or what came instead.
  TRespostaBruta FPagina(std::chrono::milliseconds limite) const {
    return FEnviaBruto(Porta(), FMontaPedido("GET", "/"), limite);
  }
  static bool FPaginaCompleta(const TRespostaBruta& r) {
    return r.Bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
           r.Bytes.size() > 16 && r.Bytes.compare(r.Bytes.size() - 16, 16, "</body></html>\r\n") == 0;
  }
  std::vector<TEntradaLog> Entradas() const { return FLeEntradasLog(FLeArquivo(log_)); }
  uintmax_t TamanhoLog() const { return std::filesystem::file_size(log_); }

  TDiretorioTemporario dir_;
  TPortaReservada porta_;
  std::unique_ptr<TProcessoFilho> sentrova_;
  std::string log_;
};

TEST_F(ServicoHTTPLimites, ComLimiteDe1024Aguenta2000OciosasE400PedidosEDepoisResponde) {
  Inicia(1024);
  TConexoesOciosas ociosas(Porta(), 2000);
  EXPECT_EQ(ociosas.Conectadas(), 2000);
  // Each request is answered or closed at once; none is left hanging.
  int respondidos = 0;
  for (const TRespostaBruta& r : FEnviaSimultaneos(Porta(), FMontaPedido("GET", "/"), 400, 30s)) {
    EXPECT_FALSE(r.Expirou);
    if (FPaginaCompleta(r)) ++respondidos;
    else EXPECT_EQ(r.Bytes, "");
  }
  EXPECT_GT(respondidos, 0);

  // With the 2,000 connections still open on this side.
  TRespostaBruta pagina = FPagina(5s);
  EXPECT_TRUE(FPaginaCompleta(pagina)) << pagina.Bytes;
  ASSERT_TRUE(sentrova_->Rodando());
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's own memory is no figure of the program's
  EXPECT_LT(FCampoStatus(sentrova_->Pid(), "VmRSS"), 64 * 1024);
#endif
  EXPECT_LE(FCampoStatus(sentrova_->Pid(), "Threads"), 16);
  EXPECT_THAT(sentrova_->Erros(), ::testing::Not(::testing::HasSubstr("terminate")));
}

TEST_F(ServicoHTTPLimites, Posts900KiBNaoCrescemOLogNemAMemoria) {
  Inicia(1024);
  const uintmax_t antes = TamanhoLog();
  const std::string corpo = "a=" + std::string(900 * 1024 - 2, 'x');
  const std::string post = FMontaPedido("POST", "/?q=1", corpo);
  for (int rodada = 0; rodada < 5; ++rodada)
    for (const TRespostaBruta& r : FEnviaSimultaneos(Porta(), post, 10, 30s)) {
      EXPECT_FALSE(r.Expirou);
      EXPECT_EQ(r.Bytes, "");  // refused as a request that cannot be parsed
    }
  EXPECT_TRUE(FPaginaCompleta(FPagina(5s)));
  ASSERT_TRUE(sentrova_->Rodando());
  EXPECT_LT(TamanhoLog() - antes, 1024u * 1024u);
  EXPECT_LT(FCampoStatus(sentrova_->Pid(), "VmHWM"), 100 * 1024);  // the peak, not only now
}

TEST_F(ServicoHTTPLimites, ConexaoQueNadaEnviaEFechadaNoPrazo) {
  Inicia(1024);
  TConexaoOciosa ociosa(Porta());
  ASSERT_TRUE(ociosa.Conectada());
  const auto inicio = Relogio::now();
  bool fechou = false;
  EXPECT_EQ(ociosa.LeAteFechar(30s, fechou), "");
  EXPECT_TRUE(fechou);
  const auto duracao = Relogio::now() - inicio;
  EXPECT_GE(duracao, 9s);  // the deadline is 10 s from the accept
  EXPECT_LT(duracao, 10s + kFolgaPrazo);
  EXPECT_TRUE(FPaginaCompleta(FPagina(5s)));
}

// Out of descriptors, with a cap far above what the limit allows: every
// connection that cannot get one is accepted and closed at once, the
// failure is logged at ALERTA at most once a second, and once the idle
// connections go the page answers again.
TEST_F(ServicoHTTPLimites, SemDescritoresFechaAConexaoEAvisaNoMaximoUmaVezPorSegundo) {
  Inicia(128, "MAXCONNECTIONS=100000\r\n");
  const auto inicio = Relogio::now();
  {
    TConexoesOciosas ociosas(Porta(), 600);
    EXPECT_EQ(ociosas.Conectadas(), 600);
    // Those beyond the descriptors are closed at once, before the
    // 10-second deadline of the ones held.
    EXPECT_GE(ociosas.FechadasPeloServidor(8s), 400);
    // A request is closed unanswered, or, when it got a descriptor but its
    // log line then cannot get one, answered 500; never left hanging.
    for (const TRespostaBruta& r : FEnviaSimultaneos(Porta(), FMontaPedido("GET", "/"), 50, 5s)) {
      EXPECT_FALSE(r.Expirou);
      EXPECT_TRUE(r.Bytes.empty() || r.Bytes.rfind("HTTP/1.1 500 ", 0) == 0) << r.Bytes;
    }
    ASSERT_TRUE(sentrova_->Rodando()) << sentrova_->Erros();
  }  // closed by the client: their descriptors come back
  const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(Relogio::now() - inicio).count();
  EXPECT_TRUE(FEsperaAte([&] { return FPaginaCompleta(FPagina(2s)); }, 10s));
  ASSERT_TRUE(sentrova_->Rodando());

  std::vector<std::string> avisos;
  for (const TEntradaLog& e : Entradas())
    if (e.nivel == "ALERTA" && e.mensagem.rfind("Falha ao aceitar conexão HTTP: Too many open files", 0) == 0)
      avisos.push_back(e.hora + " " + e.mensagem);
  EXPECT_GE(avisos.size(), 1u);
  EXPECT_LE(avisos.size(), static_cast<size_t>(segundos + 2)) << ::testing::PrintToString(avisos);
}

// The same flood from the moment the port opens: no connection has come and
// gone before the descriptors run out, and every first error of a kind (a
// peer that closed, among them) is met out of descriptors.
TEST_F(ServicoHTTPLimites, SemDescritoresDesdeAAberturaDaPortaSegueRespondendo) {
  std::atomic<bool> parar{false};
  std::thread enxurrada;
  // Begun once Sentrova runs, so that it inherits none of these sockets.
  Inicia(128, "MAXCONNECTIONS=100000\r\n", {}, [&] {
    enxurrada = std::thread([&] {
      // Until one whole batch got in; those that got in while the port
      // opened are held too. All are closed here at the end: the server
      // meets each close out of descriptors.
      std::vector<std::unique_ptr<TConexoesOciosas>> lotes;
      const auto fim = Relogio::now() + 60s;
      while (!parar && Relogio::now() < fim) {
        lotes.push_back(std::make_unique<TConexoesOciosas>(Porta(), 600));
        if (lotes.back()->Conectadas() == 600) {
          lotes.back()->FechadasPeloServidor(2s);
          return;
        }
        if (lotes.back()->Conectadas() == 0) lotes.pop_back();  // not listening yet
      }
    });
  });
  if (HasFatalFailure()) parar = true;
  if (enxurrada.joinable()) enxurrada.join();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(FEsperaAte([&] { return FPaginaCompleta(FPagina(2s)); }, 10s));
  ASSERT_TRUE(sentrova_->Rodando()) << sentrova_->Erros();
  EXPECT_THAT(sentrova_->Erros(), ::testing::Not(::testing::HasSubstr("runtime error")));
  const std::vector<TEntradaLog> entradas = Entradas();
  EXPECT_TRUE(std::any_of(entradas.begin(), entradas.end(), [](const TEntradaLog& e) {
    return e.mensagem.rfind("Falha ao aceitar conexão HTTP: Too many open files", 0) == 0;
  })) << "the flood never ran the server out of descriptors";
}

// Tasks (threads) of the user `uid`, over every process.
int FTarefasDoUsuario(uid_t uid) {
  int total = 0;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc")) {
    const std::string nome = entrada.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream arquivo(entrada.path() / "status");
    std::string linha;
    long dono = -1, threads = 0;
    while (std::getline(arquivo, linha)) {
      if (linha.rfind("Uid:", 0) == 0) dono = std::stol(linha.substr(4));
      if (linha.rfind("Threads:", 0) == 0) threads = std::stol(linha.substr(8));
    }
    if (dono == static_cast<long>(uid)) total += static_cast<int>(threads);
  }
  return total;
}

// A thread that cannot be created closes that one connection and is logged
// at ALERTA at most once a second; once threads can be had again, the page
// answers. The thread limit binds only a user other than root, and counts
// every task of that user: Sentrova runs as a user of its own (a user ID no
// other process has), and its limit is lowered to the tasks it already has.
TEST_F(ServicoHTTPLimites, SemThreadParaAConexaoElaEFechadaEAvisada) {
  const uid_t usuario = 3000000 + static_cast<uid_t>(getpid());
  const std::string id = std::to_string(usuario);
  std::filesystem::permissions(dir_.Caminho(), std::filesystem::perms::all);
  const std::vector<std::string> comoUsuario = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                                "--clear-groups"};
  Inicia(1024, {}, comoUsuario);
  ASSERT_TRUE(FPaginaCompleta(FPagina(5s)));
  // A thread of the start that ends by itself (the load of what stack texts
  // need) would leave room under the limit once it ended: the limit is taken
  // once Sentrova's threads have stayed the same for a second.
  long threads = -1;
  for (auto estavelDesde = Relogio::now(), fim = estavelDesde + 30s;
       Relogio::now() - estavelDesde < 1s && Relogio::now() < fim; std::this_thread::sleep_for(20ms))
    if (long agora = FCampoStatus(sentrova_->Pid(), "Threads"); agora != threads) {
      threads = agora;
      estavelDesde = Relogio::now();
    }
  rlimit nproc{};
  getrlimit(RLIMIT_NPROC, &nproc);  // Sentrova's hard limit is this one too
  const std::string teto = nproc.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(nproc.rlim_max);
  auto limita = [&](const std::string& suave) {
    std::vector<std::string> argv = comoUsuario;
    for (const std::string& a : {std::string("/usr/bin/prlimit"), std::string("--pid"),
                                 std::to_string(sentrova_->Pid()), "--nproc=" + suave + ":" + teto})
      argv.push_back(a);
    return FExecutaAteOFim(argv, dir_.Caminho());
  };
  ASSERT_EQ(limita(std::to_string(FTarefasDoUsuario(usuario))), 0);

  const auto inicio = Relogio::now();
  for (int i = 0; i < 5; ++i) {
    TRespostaBruta r = FPagina(5s);
    EXPECT_TRUE(r.Conectou);
    EXPECT_FALSE(r.Expirou);
    EXPECT_EQ(r.Bytes, "");
  }
  const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(Relogio::now() - inicio).count();
  ASSERT_TRUE(sentrova_->Rodando());
  ASSERT_EQ(limita(teto), 0);
  EXPECT_TRUE(FPaginaCompleta(FPagina(5s)));

  int avisos = 0;
  for (const TEntradaLog& e : Entradas())
    if (e.nivel == "ALERTA" && e.mensagem.find("não foi possível criar sua thread") != std::string::npos) ++avisos;
  EXPECT_GE(avisos, 1);
  EXPECT_LE(avisos, segundos + 1);
}

}  // namespace
