/*
 * Talks to a server over plain TCP in three ways: one request per connection, many connections at
 * once, and connections left idle. Reading goes through chains of asynchronous reads, mostly
 * PLeTudo, and makes progress only while the owning io_context runs. The read handlers hold
 * references to sockets, buffers and flags, so whatever they point to must outlive them or the
 * handlers must be drained first. FCargaConcorrente builds on FEnviaBruto, giving each thread a
 * context of its own for each request.
 */
#include "tests/support/ClienteHTTP.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

tcp::endpoint FLocal(uint16_t porta) { return {asio::ip::address_v4::loopback(), porta}; }

// Reads from `socket` into `destino` until end of stream or an error.
void PLeTudo(tcp::socket& socket, std::array<char, 4096>& bloco, std::string& destino, bool& fechou) {
  // The handler keeps references to all four arguments, so they must stay alive and in place until
  // the chain ends.
  socket.async_read_some(asio::buffer(bloco), [&](error_code ec, size_t n) {
    destino.append(bloco.data(), n);
    // End of stream, a reset and a cancelled read all set fechou. Callers must therefore look at
    // it before they cancel or close anything themselves.
    if (ec) {
      fechou = true;
      return;
    }
    PLeTudo(socket, bloco, destino, fechou);
  });
}

}  // namespace

TRespostaBruta FEnviaBruto(uint16_t porta, const std::string& pedido, std::chrono::milliseconds limite) {
  return FEnviaBrutoEm("127.0.0.1", porta, pedido, limite);
}

TRespostaBruta FEnviaBrutoEm(const std::string& ip, uint16_t porta, const std::string& pedido,
                             std::chrono::milliseconds limite) {
  TRespostaBruta resposta;
  asio::io_context contexto(1);
  tcp::socket socket(contexto);
  std::array<char, 4096> bloco{};
  bool fechou = false;
  socket.async_connect(tcp::endpoint(asio::ip::make_address_v4(ip), porta), [&](error_code ec) {
    if (ec) return;
    resposta.Conectou = true;
    // The read starts without waiting for the write, so an answer sent before the whole request is
    // taken is still collected. A failed write is ignored; the read decides the outcome.
    asio::async_write(socket, asio::buffer(pedido), [&](error_code, size_t) {});
    PLeTudo(socket, bloco, resposta.Bytes, fechou);
  });
  // Returns before the limit as soon as no work is left, that is when the server has closed or the
  // connection failed.
  contexto.run_for(limite);
  // A refused connection leaves both Conectou and Expirou false; one that is open and not closed
  // by the server at the limit has both true, even if part of an answer is in Bytes.
  resposta.Expirou = resposta.Conectou && !fechou;
  return resposta;
}

namespace {
// One request of FEnviaSimultaneos.
struct TPedidoSimultaneo {
  explicit TPedidoSimultaneo(asio::io_context& contexto) : socket(contexto) {}
  tcp::socket socket;
  std::array<char, 4096> bloco{};
  TRespostaBruta resposta;
  bool fechou = false;
};
}  // namespace

std::vector<TRespostaBruta> FEnviaSimultaneos(uint16_t porta, const std::string& pedido, int quantos,
                                              std::chrono::milliseconds limite) {
  asio::io_context contexto(1);
  // Held by pointer because the handlers refer to the objects, which must not move when the vector
  // grows.
  std::vector<std::unique_ptr<TPedidoSimultaneo>> pedidos;
  for (int i = 0; i < quantos; ++i) {
    pedidos.push_back(std::make_unique<TPedidoSimultaneo>(contexto));
    TPedidoSimultaneo& p = *pedidos.back();
    p.socket.async_connect(FLocal(porta), [&p, &pedido](error_code ec) {
      if (ec) return;
      p.resposta.Conectou = true;
      asio::async_write(p.socket, asio::buffer(pedido), [](error_code, size_t) {});
      PLeTudo(p.socket, p.bloco, p.resposta.Bytes, p.fechou);
    });
  }
  // One limit covers all the connections together, not each in turn.
  contexto.run_for(limite);
  std::vector<TRespostaBruta> respostas;
  for (auto& p : pedidos) {
    // Must be settled before the sockets are closed below, since the aborted reads set fechou too.
    p->resposta.Expirou = p->resposta.Conectou && !p->fechou;
    respostas.push_back(p->resposta);
  }
  // Handlers still pending write into the requests: close the sockets and
  // let them finish before the requests go away.
  for (auto& p : pedidos) {
    error_code ec;
    p->socket.close(ec);
  }
  // Without the restart, run would return at once if the context had stopped before.
  contexto.restart();
  contexto.run();
  return respostas;
}

TResultadoCarga FCargaConcorrente(uint16_t porta, const std::string& pedido, int clientes, int pedidos,
                                  const std::function<bool(const TRespostaBruta&)>& aceita,
                                  std::chrono::milliseconds limite) {
  TResultadoCarga total;
  std::mutex trava;
  // Tickets shared by the threads: with pedidos 3 and two clients, tickets 0, 1 and 2 send a
  // request, while 3 and 4 end the two loops.
  std::atomic<int> proximo{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clientes; ++c) {
    threads.emplace_back([&] {
      // Counted per thread and added up once at the end, so the lock is not taken between
      // requests.
      TResultadoCarga meu;
      while (proximo.fetch_add(1) < pedidos) {
        auto inicio = std::chrono::steady_clock::now();
        TRespostaBruta resposta = FEnviaBruto(porta, pedido, limite);
        auto espera = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
        meu.MaiorEspera = std::max(meu.MaiorEspera, espera);
        if (resposta.Expirou)
          ++meu.Expirados;
        else if (resposta.Conectou && aceita(resposta))
          ++meu.Aceitos;
        else
          ++meu.Recusados;
      }
      std::lock_guard<std::mutex> guarda(trava);
      total.Aceitos += meu.Aceitos;
      total.Recusados += meu.Recusados;
      total.Expirados += meu.Expirados;
      total.MaiorEspera = std::max(total.MaiorEspera, meu.MaiorEspera);
    });
  }
  // The threads use the arguments and the locals here by reference, so they must all end before
  // the return.
  for (std::thread& t : threads) t.join();
  return total;
}

std::string FMontaPedido(const std::string& metodo, const std::string& alvo, const std::string& corpo,
                         const std::string& tipo) {
  std::string pedido = metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Without a body neither header is written: the request ends at the blank line. A body "x=1"
  // gives Content-Length: 3.
  if (!corpo.empty())
    pedido += "Content-Type: " + tipo + "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n";
  return pedido + "\r\n" + corpo;
}

std::string FRespostaEsperada(const std::string& corpo, bool comCorpo, const std::string& status) {
  // Content-Length is the size of corpo even when the body is left out: "abc" with comCorpo false
  // announces 3 and ends at the blank line.
  return "HTTP/1.1 " + status +
         "\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(corpo.size()) + "\r\nServer: Sentrova\r\n\r\n" + (comCorpo ? corpo : "");
}

struct TConexaoOciosa::TImpl {
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context contexto{1};
  tcp::socket socket{contexto};
};

TConexaoOciosa::TConexaoOciosa(uint16_t porta) : impl_(std::make_unique<TImpl>()) {
  error_code ec;
  impl_->socket.connect(FLocal(porta), ec);
}

TConexaoOciosa::~TConexaoOciosa() = default;

bool TConexaoOciosa::Conectada() const { return impl_->socket.is_open(); }

void TConexaoOciosa::Envia(const std::string& bytes) {
  error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes), ec);
}

std::string TConexaoOciosa::LeAteFechar(std::chrono::milliseconds limite, bool& fechou) {
  std::string lido;
  std::array<char, 4096> bloco{};
  bool terminou = false;
  PLeTudo(impl_->socket, bloco, lido, terminou);
  // An earlier call may have left the context stopped; without this, run_for would return without
  // reading.
  impl_->contexto.restart();
  impl_->contexto.run_for(limite);
  // Taken before the cancel below, whose aborted read sets terminou as well.
  fechou = terminou;
  if (!terminou) {
    // Time is up: cancel the read and let its handler finish before the
    // buffers it writes to go away.
    error_code ec;
    impl_->socket.cancel(ec);
    impl_->contexto.restart();
    impl_->contexto.run();
  }
  return lido;
}

struct TConexoesOciosas::TImpl {
  struct TConexao {
    explicit TConexao(asio::io_context& contexto) : socket(contexto) {}
    tcp::socket socket;
    std::array<char, 64> bloco{};
    bool conectada = false;
    // A read is pending on bloco; keeps FechadasPeloServidor from starting a second one.
    bool lendo = false;
    bool fechada = false;  // by the server, with nothing sent
  };
  asio::io_context contexto{1};
  std::vector<std::unique_ptr<TConexao>> conexoes;

  void PLe(TConexao& c) {
    c.lendo = true;
    c.socket.async_read_some(asio::buffer(c.bloco), [this, &c](error_code ec, size_t n) {
      // The read was aborted by Fecha on this side, so it does not count as closed by the server.
      if (ec == asio::error::operation_aborted) {
        c.lendo = false;
        return;
      }
      if (ec) {
        c.fechada = true;
        c.lendo = false;
        return;
      }
      if (n > 0) c.lendo = false;  // an answer: not a close; stop reading
      else PLe(c);
    });
  }
};

TConexoesOciosas::TConexoesOciosas(uint16_t porta, int quantas) : impl_(std::make_unique<TImpl>()) {
  for (int i = 0; i < quantas; ++i) {
    impl_->conexoes.push_back(std::make_unique<TImpl::TConexao>(impl_->contexto));
    TImpl::TConexao& c = *impl_->conexoes.back();
    error_code ec;
    c.socket.connect(FLocal(porta), ec);
    // A failed connection stays in the list, but is neither counted nor read.
    c.conectada = !ec;
  }
}

TConexoesOciosas::~TConexoesOciosas() { Fecha(); }

int TConexoesOciosas::Conectadas() const {
  return static_cast<int>(std::count_if(impl_->conexoes.begin(), impl_->conexoes.end(),
                                        [](const auto& c) { return c->conectada; }));
}

int TConexoesOciosas::FechadasPeloServidor(std::chrono::milliseconds limite) {
  // Reads that outlast the limit stay pending and go on in the next call, so only connections
  // without one get a new read.
  for (auto& c : impl_->conexoes)
    if (c->conectada && !c->fechada && !c->lendo) impl_->PLe(*c);
  impl_->contexto.restart();
  impl_->contexto.run_for(limite);
  // fechada is never reset, so the count covers earlier calls too.
  return static_cast<int>(std::count_if(impl_->conexoes.begin(), impl_->conexoes.end(),
                                        [](const auto& c) { return c->fechada; }));
}

void TConexoesOciosas::Fecha() {
  for (auto& c : impl_->conexoes) {
    error_code ec;
    c->socket.close(ec);
  }
  impl_->contexto.restart();
  // Lets the aborted reads finish while the connections they refer to still exist; the destructor
  // relies on this.
  impl_->contexto.run();
}

std::string FExecutaComando(const std::string& comando, int& saida) {
  // Stays -1 when popen fails or a signal ended the shell. A command the shell cannot find gives
  // 127.
  saida = -1;
  FILE* tubo = ::popen(comando.c_str(), "r");
  if (!tubo) return {};
  std::string lido;
  std::array<char, 4096> bloco{};
  size_t n;
  while ((n = std::fread(bloco.data(), 1, bloco.size(), tubo)) > 0) lido.append(bloco.data(), n);
  int estado = ::pclose(tubo);
  if (estado != -1 && WIFEXITED(estado)) saida = WEXITSTATUS(estado);
  return lido;
}
