// The HTTP server against real clients over loopback: raw TCP clients and
// curl run as a separate process. Suites named ...Threads are also run under
// ThreadSanitizer (scripts/test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/Errors.h"
#include "service/ServidorHTTP.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/Espera.h"

namespace {

using namespace std::chrono_literals;

// A page with bytes outside ASCII, so that lengths are counted in bytes.
const std::string kCorpo = "<html>N\xBA Conex\xF5" "es</html>\r\n";

// A server on a free port whose event records every request it gets.
class ServidorGravador {
public:
  explicit ServidorGravador(TServidorHTTP::Evento resposta = {}, TLimitesHTTP limites = {})
      : resposta_(std::move(resposta)),
        servidor_([this](const TRequisicaoHTTP& r) { return FTrata(r); }, limites) {
    servidor_.Ativa(0);
  }

  uint16_t Porta() const { return servidor_.PortaLocal(); }
  TServidorHTTP& Servidor() { return servidor_; }
  int Chamadas() const { return chamadas_.load(); }
  std::vector<TRequisicaoHTTP> Requisicoes() {
    std::lock_guard<std::mutex> trava(mutex_);
    return requisicoes_;
  }

private:
  TRespostaHTTP FTrata(const TRequisicaoHTTP& r) {
    ++chamadas_;
    {
      std::lock_guard<std::mutex> trava(mutex_);
      requisicoes_.push_back(r);
    }
    return resposta_ ? resposta_(r) : TRespostaHTTP(kCorpo);
  }

  TServidorHTTP::Evento resposta_;
  std::atomic<int> chamadas_{0};
  std::mutex mutex_;
  std::vector<TRequisicaoHTTP> requisicoes_;
  TServidorHTTP servidor_;  // last: stopped before the members its event uses
};

std::string FCurl(uint16_t porta, const std::string& opcoes, const std::string& alvo, int& saida) {
  return FExecutaComando("curl -s -S --max-time 10 " + opcoes + " 'http://127.0.0.1:" +
                             std::to_string(porta) + alvo + "'",
                         saida);
}

TEST(ServidorHTTP, ComecaInativoESemPorta) {
  TServidorHTTP servidor([](const TRequisicaoHTTP&) { return std::string(); });
  EXPECT_FALSE(servidor.Ativo());
  EXPECT_EQ(servidor.PortaLocal(), 0);
  servidor.Desativa();  // harmless while inactive
  EXPECT_FALSE(servidor.Ativo());
}

TEST(ServidorHTTP, GetEPostRespondemAPaginaComOsCabecalhos) {
  ServidorGravador s;
  struct Caso { std::string nome, pedido; };
  for (const Caso& c : {Caso{"GET /", FMontaPedido("GET", "/")},
                        Caso{"GET com caminho e consulta", FMontaPedido("GET", "/qualquer/coisa?x=1")},
                        Caso{"POST de formulário", FMontaPedido("POST", "/", "a=1")},
                        Caso{"get minúsculo", FMontaPedido("get", "/")},
                        Caso{"Post misto", FMontaPedido("Post", "/x")},
                        Caso{"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n"}}) {
    auto r = FEnviaBruto(s.Porta(), c.pedido);
    ASSERT_TRUE(r.Conectou) << c.nome;
    EXPECT_FALSE(r.Expirou) << c.nome;
    EXPECT_EQ(r.Bytes, FRespostaEsperada(kCorpo)) << c.nome;
  }
  EXPECT_EQ(s.Chamadas(), 6);
}

TEST(ServidorHTTP, HeadChamaOEventoEEnviaOsCabecalhosSemCorpo) {
  ServidorGravador s;
  for (const char* metodo : {"HEAD", "head"}) {
    auto r = FEnviaBruto(s.Porta(), FMontaPedido(metodo, "/"));
    EXPECT_EQ(r.Bytes, FRespostaEsperada(kCorpo, false)) << metodo;
  }
  EXPECT_EQ(s.Chamadas(), 2);
}

TEST(ServidorHTTP, OutrosMetodosEPedidosMalformadosSaoFechadosSemResposta) {
  ServidorGravador s;
  for (const std::string& pedido :
       {FMontaPedido("PUT", "/", "a=1"), FMontaPedido("DELETE", "/"), FMontaPedido("OPTIONS", "*"),
        std::string("LIXOSEMESPACO\r\n\r\n"), std::string("GET /\r\n\r\n"),
        std::string("\x01\x02\x03 / HTTP/1.1\r\n\r\n")}) {
    auto r = FEnviaBruto(s.Porta(), pedido);
    ASSERT_TRUE(r.Conectou) << pedido;
    EXPECT_FALSE(r.Expirou) << pedido;
    EXPECT_EQ(r.Bytes, "") << pedido;
  }
  EXPECT_EQ(s.Chamadas(), 0);
  // The server goes on answering.
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(kCorpo));
  EXPECT_EQ(s.Chamadas(), 1);
}

TEST(ServidorHTTP, ParametrosDaConsultaEDoFormulario) {
  ServidorGravador s;
  struct Caso {
    std::string pedido;
    std::vector<std::string> parametros;
  };
  const std::vector<Caso> casos = {
      {FMontaPedido("GET", "/"), {}},
      {FMontaPedido("GET", "/?"), {}},
      {FMontaPedido("GET", "/?a=1&b=x%20y"), {"a=1", "b=x y"}},
      {FMontaPedido("GET", "/p?c=1+2&&d=%3D%26%zz&e"), {"c=1 2", "", "d==&%zz", "e"}},
      // Every '&' ends an item, also an empty one and the last one.
      {FMontaPedido("GET", "/?a=1&&b=2"), {"a=1", "", "b=2"}},
      {FMontaPedido("GET", "/?a=1&"), {"a=1", ""}},
      {FMontaPedido("GET", "/?&"), {"", ""}},
      {FMontaPedido("POST", "/?q=3", "a=1&b=x+y%21"), {"a=1", "b=x y!", "q=3"}},
      {FMontaPedido("POST", "/?&q=3", "a=1&"), {"a=1", "", "", "q=3"}},
      {FMontaPedido("POST", "/", "a=1", "application/x-www-form-urlencoded; charset=UTF-8"), {"a=1"}},
      // A body that is not a form is not read for parameters.
      {FMontaPedido("POST", "/?q=3", "a=1", "text/plain"), {"q=3"}},
      // A GET carries no form, whatever its body.
      {FMontaPedido("GET", "/?q=3", "a=1"), {"q=3"}},
  };
  for (const auto& c : casos) ASSERT_EQ(FEnviaBruto(s.Porta(), c.pedido).Bytes, FRespostaEsperada(kCorpo));
  auto requisicoes = s.Requisicoes();
  ASSERT_EQ(requisicoes.size(), casos.size());
  for (size_t i = 0; i < casos.size(); ++i) {
    EXPECT_EQ(requisicoes[i].Parametros, casos[i].parametros) << casos[i].pedido;
    EXPECT_EQ(requisicoes[i].IP, "127.0.0.1");
  }
}

TEST(ServidorHTTP, CurlRecebeAPaginaPorGetPostEHead) {
  ServidorGravador s;
  int saida = -1;
  EXPECT_EQ(FCurl(s.Porta(), "-i", "/", saida), FRespostaEsperada(kCorpo));
  EXPECT_EQ(saida, 0);
  EXPECT_EQ(FCurl(s.Porta(), "-i", "/qualquer/coisa?x=1", saida), FRespostaEsperada(kCorpo));
  EXPECT_EQ(saida, 0);
  EXPECT_EQ(FCurl(s.Porta(), "-i --data 'a=1&b=x+y'", "/?c=2", saida), FRespostaEsperada(kCorpo));
  EXPECT_EQ(saida, 0);
  EXPECT_EQ(FCurl(s.Porta(), "-I", "/", saida), FRespostaEsperada(kCorpo, false));
  EXPECT_EQ(saida, 0);
  auto requisicoes = s.Requisicoes();
  ASSERT_EQ(requisicoes.size(), 4u);
  EXPECT_EQ(requisicoes[1].Parametros, std::vector<std::string>{"x=1"});
  EXPECT_EQ(requisicoes[2].Parametros, (std::vector<std::string>{"a=1", "b=x y", "c=2"}));
  EXPECT_EQ(requisicoes[0].IP, "127.0.0.1");
}

TEST(ServidorHTTP, CurlNaoRecebeRespostaAUmPut) {
  ServidorGravador s;
  int saida = -1;
  EXPECT_EQ(FCurl(s.Porta(), "-i -X PUT --data a=1", "/", saida), "");
  EXPECT_EQ(saida, 52);  // curl: empty reply from server
  EXPECT_EQ(s.Chamadas(), 0);
}

TEST(ServidorHTTP, ErroNoEventoDaStatus500ComAMensagem) {
  ServidorGravador s([](const TRequisicaoHTTP& r) -> std::string {
    if (r.Parametros.empty()) throw EErroConversao("Erro de saída: 'abc' não é um inteiro <válido> & \"ok\"");
    throw std::runtime_error("outra falha");
  });
  // The message in Windows-1252 (í is 0xED, ã 0xE3, é 0xE9, á 0xE1), its
  // markup characters escaped, as on the error page.
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")).Bytes,
            FRespostaEsperada("Erro de sa\xED" "da: 'abc' n\xE3o \xE9 um inteiro &lt;v\xE1lido&gt; &amp; &quot;ok&quot;",
                              true, "500 Internal Server Error"));
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("HEAD", "/?x")).Bytes,
            FRespostaEsperada("outra falha", false, "500 Internal Server Error"));
  // The next request is served afresh.
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")).Bytes.substr(0, 12), "HTTP/1.1 500");
}

TEST(ServidorHTTP, PortaOcupadaOuForaDaFaixaLevantaErro) {
  ServidorGravador ocupante;
  TServidorHTTP servidor([](const TRequisicaoHTTP&) { return std::string("x"); });
  try {
    servidor.Ativa(ocupante.Porta());
    FAIL() << "a porta ocupada foi aceita";
  } catch (const EErroSocket& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(ocupante.Porta())), std::string::npos) << e.what();
  }
  EXPECT_FALSE(servidor.Ativo());
  EXPECT_THROW(servidor.Ativa(-1), EErroSocket);
  EXPECT_THROW(servidor.Ativa(65536), EErroSocket);
  EXPECT_FALSE(servidor.Ativo());
  // The occupant is undisturbed.
  EXPECT_EQ(FEnviaBruto(ocupante.Porta(), FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(kCorpo));
}

TEST(ServidorHTTP, ReativaNumaPortaNovaEDeixaDeOuvirAAntiga) {
  ServidorGravador s;
  uint16_t antiga = s.Porta();
  s.Servidor().Desativa();
  EXPECT_FALSE(s.Servidor().Ativo());
  EXPECT_EQ(s.Servidor().PortaLocal(), 0);
  EXPECT_FALSE(FEnviaBruto(antiga, FMontaPedido("GET", "/")).Conectou);
  s.Servidor().Ativa(antiga);  // the same port is free again at once
  EXPECT_EQ(FEnviaBruto(antiga, FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(kCorpo));
}

TEST(ServidorHTTPThreads, DesativaEncerraConexoesOciosasEJuntaAsThreads) {
  TLimitesHTTP limites;
  limites.Prazo = 60s;  // the idle ones are not closed by their deadline
  ServidorGravador s({}, limites);
  TConexaoOciosa ociosa1(s.Porta());
  TConexaoOciosa ociosa2(s.Porta());
  ASSERT_TRUE(ociosa1.Conectada());
  ASSERT_TRUE(ociosa2.Conectada());
  // Connections are accepted in order: once this one is answered, both idle
  // ones are being served by threads that wait for their request.
  ASSERT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(kCorpo));

  auto inicio = std::chrono::steady_clock::now();
  s.Servidor().Desativa();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, kFolgaPrazo);
  EXPECT_FALSE(s.Servidor().Ativo());

  for (auto* c : {&ociosa1, &ociosa2}) {
    bool fechou = false;
    EXPECT_EQ(c->LeAteFechar(5s, fechou), "");
    EXPECT_TRUE(fechou);
  }
  EXPECT_EQ(s.Chamadas(), 1);
}

TEST(ServidorHTTPThreads, DesativaEsperaOEventoEmCurso) {
  std::atomic<bool> entrou{false}, liberado{false};
  ServidorGravador s([&](const TRequisicaoHTTP&) {
    entrou = true;
    while (!liberado) std::this_thread::yield();
    return std::string("fim");
  });
  std::thread cliente([&] { FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")); });
  while (!entrou) std::this_thread::yield();
  std::atomic<bool> desativou{false};
  std::thread desativador([&] {
    s.Servidor().Desativa();
    desativou = true;
  });
  // Desativa cannot finish while the event runs: it joins that thread.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(desativou);
  liberado = true;
  desativador.join();
  cliente.join();
  EXPECT_TRUE(desativou);
  EXPECT_EQ(s.Chamadas(), 1);
}

// The gate runs on the connection threads, many at once: the requests it
// lets through reach the event and are answered by it; the others get 401
// with its challenge, and never reach the event.
TEST(ServidorHTTPThreads, PorteiroRecusaAntesDoEventoComMuitosClientes) {
  ServidorGravador s([](const TRequisicaoHTTP& r) { return "<p>" + r.Parametros.at(0) + "</p>"; });
  s.Servidor().SetPorteiro([](const TRequisicaoHTTP& r) {
    return r.Autorizacao == "Basic certo" ? std::string() : std::string("Basic realm=\"Teste\"");
  });
  s.Servidor().Ativa(0);
  constexpr int kClientes = 16, kPedidos = 10;
  std::atomic<int> certos{0}, recusados{0};
  std::vector<std::thread> clientes;
  for (int c = 0; c < kClientes; ++c) {
    clientes.emplace_back([&, c] {
      for (int p = 0; p < kPedidos; ++p) {
        const std::string id = std::to_string(c) + "-" + std::to_string(p);
        const bool comCredencial = (c + p) % 2 == 0;
        const std::string cabecalho = comCredencial ? "Authorization: Basic certo\r\n" : "";
        auto r = FEnviaBruto(s.Porta(), "GET /?" + id + " HTTP/1.1\r\nHost: x\r\n" + cabecalho + "\r\n");
        if (comCredencial && r.Bytes == FRespostaEsperada("<p>" + id + "</p>")) ++certos;
        if (!comCredencial && r.Bytes.rfind("HTTP/1.1 401 Unauthorized\r\n", 0) == 0 &&
            r.Bytes.find("\r\nWWW-Authenticate: Basic realm=\"Teste\"\r\n") != std::string::npos &&
            r.Bytes.find("<p>" + id + "</p>") == std::string::npos)
          ++recusados;
      }
    });
  }
  for (auto& t : clientes) t.join();
  EXPECT_EQ(certos, kClientes * kPedidos / 2);
  EXPECT_EQ(recusados, kClientes * kPedidos / 2);
  EXPECT_EQ(s.Chamadas(), kClientes * kPedidos / 2);
  for (const TRequisicaoHTTP& r : s.Requisicoes()) EXPECT_EQ(r.Autorizacao, "Basic certo");
}

TEST(ServidorHTTPThreads, MuitosClientesSimultaneosSaoTodosAtendidos) {
  ServidorGravador s([](const TRequisicaoHTTP& r) { return "<p>" + r.Parametros.at(0) + "</p>"; });
  constexpr int kClientes = 32, kPedidos = 20;
  std::atomic<int> certos{0};
  std::vector<std::thread> clientes;
  for (int c = 0; c < kClientes; ++c) {
    clientes.emplace_back([&, c] {
      for (int p = 0; p < kPedidos; ++p) {
        std::string id = std::to_string(c) + "-" + std::to_string(p);
        auto r = FEnviaBruto(s.Porta(), FMontaPedido("GET", "/?" + id));
        if (r.Bytes == FRespostaEsperada("<p>" + id + "</p>")) ++certos;
      }
    });
  }
  for (auto& t : clientes) t.join();
  EXPECT_EQ(certos.load(), kClientes * kPedidos);
  EXPECT_EQ(s.Chamadas(), kClientes * kPedidos);
}

TEST(ServidorHTTPThreads, DestrutorComClientesChegandoNaoTrava) {
  std::atomic<bool> parar{false};
  std::atomic<int> respostas{0};
  std::vector<std::thread> clientes;
  {
    ServidorGravador s;
    uint16_t porta = s.Porta();
    for (int c = 0; c < 8; ++c) {
      clientes.emplace_back([&, porta] {
        while (!parar) {
          auto r = FEnviaBruto(porta, FMontaPedido("GET", "/"), 5s);
          if (!r.Bytes.empty()) ++respostas;
        }
      });
    }
    while (respostas < 50) std::this_thread::yield();
  }  // destroyed while clients keep connecting
  parar = true;
  for (auto& t : clientes) t.join();
  EXPECT_GE(respostas.load(), 50);
}

}  // namespace

namespace {

using Relogio = std::chrono::steady_clock;

// An event that holds every request until Libera, so that connections stay
// in their answering phase as long as a test needs.
class TComporta {
public:
  std::string FEspera(const TRequisicaoHTTP&) {
    std::unique_lock<std::mutex> trava(mutex_);
    ++dentro_;
    mudou_.notify_all();
    mudou_.wait(trava, [this] { return liberada_; });
    return kCorpo;
  }
  bool FAguardaDentro(int quantos, std::chrono::milliseconds limite) {
    std::unique_lock<std::mutex> trava(mutex_);
    return mudou_.wait_for(trava, limite, [&] { return dentro_ >= quantos; });
  }
  void Libera() {
    std::lock_guard<std::mutex> trava(mutex_);
    liberada_ = true;
    mudou_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable mudou_;
  int dentro_ = 0;
  bool liberada_ = false;
};

TEST(ServidorHTTPThreads, AlemDoLimiteDeConexoesEmAtendimentoANovaEFechadaNaHora) {
  TComporta comporta;
  TLimitesHTTP limites;
  limites.MaxConexoes = 3;
  limites.Prazo = 60s;  // closed at once, not by the deadline
  ServidorGravador s([&](const TRequisicaoHTTP& r) { return comporta.FEspera(r); }, limites);
  std::vector<std::thread> atendidos;
  std::atomic<int> paginas{0};
  for (int i = 0; i < 3; ++i)
    atendidos.emplace_back([&] {
      if (FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")).Bytes == FRespostaEsperada(kCorpo)) ++paginas;
    });
  ASSERT_TRUE(comporta.FAguardaDentro(3, 10s));

  // A fourth connection while three are being answered: closed at once,
  // without an answer and without reaching the event.
  for (int i = 0; i < 3; ++i) {
    TRespostaBruta r = FEnviaBruto(s.Porta(), FMontaPedido("GET", "/"), kFolgaPrazo);
    EXPECT_TRUE(r.Conectou);
    EXPECT_FALSE(r.Expirou);
    EXPECT_EQ(r.Bytes, "");
  }
  EXPECT_EQ(s.Chamadas(), 3);

  comporta.Libera();
  for (auto& t : atendidos) t.join();
  EXPECT_EQ(paginas.load(), 3);
  // Their places are free again.
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(kCorpo));
}

TEST(ServidorHTTPThreads, ConexaoNovaTomaOLugarDaOciosaMaisAntiga) {
  TLimitesHTTP limites;
  limites.MaxConexoes = 3;
  ServidorGravador s({}, limites);
  TConexaoOciosa antiga(s.Porta()), meio(s.Porta()), nova(s.Porta());
  ASSERT_TRUE(antiga.Conectada() && meio.Conectada() && nova.Conectada());
  // The cap is full of connections that send nothing; a request still gets
  // its page, and the connection that waited longest makes room for it.
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/"), 5s).Bytes, FRespostaEsperada(kCorpo));
  bool fechou = false;
  EXPECT_EQ(antiga.LeAteFechar(5s, fechou), "");
  EXPECT_TRUE(fechou);
  for (auto* c : {&meio, &nova}) {
    c->LeAteFechar(200ms, fechou);
    EXPECT_FALSE(fechou);
  }
  // With the cap full again, the next request makes room the same way: the
  // next oldest goes.
  TConexaoOciosa outra(s.Porta());
  ASSERT_TRUE(outra.Conectada());
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("GET", "/"), 5s).Bytes, FRespostaEsperada(kCorpo));
  meio.LeAteFechar(5s, fechou);
  EXPECT_TRUE(fechou);
  for (auto* c : {&nova, &outra}) {
    c->LeAteFechar(200ms, fechou);
    EXPECT_FALSE(fechou);
  }
  EXPECT_EQ(s.Chamadas(), 2);
}

TEST(ServidorHTTPThreads, PedidoQueNaoSeCompletaNoPrazoEFechadoSemResposta) {
  TLimitesHTTP limites;
  limites.Prazo = 500ms;
  ServidorGravador s({}, limites);
  struct Caso { std::string nome, enviado; };
  const std::string cabecalho = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  for (const Caso& c : {Caso{"nada", ""}, Caso{"metade da linha", "GET /?a=1 HT"},
                        Caso{"cabeçalho sem a linha vazia", "GET / HTTP/1.1\r\nHost: x\r\n"},
                        Caso{"corpo menor que o Content-Length", cabecalho + "Content-Length: 10\r\n\r\na=1"}}) {
    auto inicio = Relogio::now();
    TRespostaBruta r = FEnviaBruto(s.Porta(), c.enviado, 10s);
    auto duracao = Relogio::now() - inicio;
    EXPECT_TRUE(r.Conectou) << c.nome;
    EXPECT_FALSE(r.Expirou) << c.nome;
    EXPECT_EQ(r.Bytes, "") << c.nome;
    EXPECT_GE(duracao, 450ms) << c.nome;
    EXPECT_LT(duracao, 500ms + kFolgaPrazo) << c.nome;
  }
  EXPECT_EQ(s.Chamadas(), 0);
  // A request sent in pieces within the deadline is answered.
  limites.Prazo = 10s;
  ServidorGravador paciente({}, limites);
  TConexaoOciosa lenta(paciente.Porta());
  ASSERT_TRUE(lenta.Conectada());
  lenta.Envia("GET /?a=1 HTTP/1.1\r\n");
  std::this_thread::sleep_for(50ms);
  lenta.Envia("Host: x\r\n\r\n");
  bool fechou = false;
  EXPECT_EQ(lenta.LeAteFechar(10s, fechou), FRespostaEsperada(kCorpo));
  EXPECT_TRUE(fechou);
  EXPECT_EQ(paciente.Chamadas(), 1);
}

TEST(ServidorHTTPThreads, CorpoAcimaDe64KiBERecusadoSemSerLido) {
  TLimitesHTTP limites;
  limites.Prazo = 60s;
  ServidorGravador s([](const TRequisicaoHTTP& r) { return std::to_string(r.Parametros.at(0).size()); }, limites);
  const std::string limite(64 * 1024 - 2, 'x');
  // Exactly at the limit: read and answered.
  EXPECT_EQ(FEnviaBruto(s.Porta(), FMontaPedido("POST", "/", "a=" + limite)).Bytes,
            FRespostaEsperada(std::to_string(limite.size() + 2)));
  // One byte over: no answer.
  TRespostaBruta r = FEnviaBruto(s.Porta(), FMontaPedido("POST", "/", "a=" + limite + "x"));
  EXPECT_TRUE(r.Conectou);
  EXPECT_FALSE(r.Expirou);
  EXPECT_EQ(r.Bytes, "");
  // A declared length over the limit is refused at once, before the body
  // comes (the deadline is a minute), and so is a chunked body that grows
  // over it.
  auto inicio = Relogio::now();
  r = FEnviaBruto(s.Porta(),
                  "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: 921600\r\n\r\na=1",
                  20s);
  EXPECT_FALSE(r.Expirou);
  EXPECT_EQ(r.Bytes, "");
  EXPECT_LT(Relogio::now() - inicio, kFolgaPrazo);
  std::string pedaco(40 * 1024, 'y');
  char tamanho[16];
  std::snprintf(tamanho, sizeof tamanho, "%zx", pedaco.size());
  r = FEnviaBruto(s.Porta(),
                  "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n" +
                      std::string(tamanho) + "\r\n" + pedaco + "\r\n" + tamanho + "\r\n" + pedaco + "\r\n0\r\n\r\n",
                  20s);
  EXPECT_FALSE(r.Expirou);
  EXPECT_EQ(r.Bytes, "");
  EXPECT_EQ(s.Chamadas(), 1);
}

TEST(ServidorHTTP, EscutaSoNoEnderecoDado) {
  TServidorHTTP servidor([](const TRequisicaoHTTP&) { return kCorpo; });
  servidor.Ativa(0, {127, 0, 0, 1});
  EXPECT_EQ(FEnviaBrutoEm("127.0.0.1", servidor.PortaLocal(), FMontaPedido("GET", "/")).Bytes,
            FRespostaEsperada(kCorpo));
  EXPECT_FALSE(FEnviaBrutoEm("127.0.0.2", servidor.PortaLocal(), FMontaPedido("GET", "/")).Conectou);
  // Every local address by default.
  servidor.Ativa(0);
  EXPECT_EQ(FEnviaBrutoEm("127.0.0.2", servidor.PortaLocal(), FMontaPedido("GET", "/")).Bytes,
            FRespostaEsperada(kCorpo));
  // An address that is not this machine's cannot be bound.
  EXPECT_THROW(servidor.Ativa(0, {192, 0, 2, 1}), EErroSocket);
  EXPECT_FALSE(servidor.Ativo());
}

}  // namespace
