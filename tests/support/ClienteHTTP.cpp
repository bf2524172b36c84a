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
  socket.async_read_some(asio::buffer(bloco), [&](error_code ec, size_t n) {
    destino.append(bloco.data(), n);
    if (ec) {
      fechou = true;
      return;
    }
    PLeTudo(socket, bloco, destino, fechou);
  });
}

}  // namespace

TRespostaBruta FEnviaBruto(uint16_t porta, const std::string& pedido, std::chrono::milliseconds limite) {
  TRespostaBruta resposta;
  asio::io_context contexto(1);
  tcp::socket socket(contexto);
  std::array<char, 4096> bloco{};
  bool fechou = false;
  socket.async_connect(FLocal(porta), [&](error_code ec) {
    if (ec) return;
    resposta.Conectou = true;
    asio::async_write(socket, asio::buffer(pedido), [&](error_code, size_t) {});
    PLeTudo(socket, bloco, resposta.Bytes, fechou);
  });
  contexto.run_for(limite);
  resposta.Expirou = resposta.Conectou && !fechou;
  return resposta;
}

TResultadoCarga FCargaConcorrente(uint16_t porta, const std::string& pedido, int clientes, int pedidos,
                                  const std::function<bool(const TRespostaBruta&)>& aceita,
                                  std::chrono::milliseconds limite) {
  TResultadoCarga total;
  std::mutex trava;
  std::atomic<int> proximo{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clientes; ++c) {
    threads.emplace_back([&] {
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
  for (std::thread& t : threads) t.join();
  return total;
}

std::string FMontaPedido(const std::string& metodo, const std::string& alvo, const std::string& corpo,
                         const std::string& tipo) {
  std::string pedido = metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!corpo.empty())
    pedido += "Content-Type: " + tipo + "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n";
  return pedido + "\r\n" + corpo;
}

std::string FRespostaEsperada(const std::string& corpo, bool comCorpo, const std::string& status) {
  return "HTTP/1.1 " + status +
         "\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(corpo.size()) + "\r\nServer: Sentrova\r\n\r\n" + (comCorpo ? corpo : "");
}

struct TConexaoOciosa::TImpl {
  asio::io_context contexto{1};
  tcp::socket socket{contexto};
};

TConexaoOciosa::TConexaoOciosa(uint16_t porta) : impl_(std::make_unique<TImpl>()) {
  error_code ec;
  impl_->socket.connect(FLocal(porta), ec);
}

TConexaoOciosa::~TConexaoOciosa() = default;

bool TConexaoOciosa::Conectada() const { return impl_->socket.is_open(); }

std::string TConexaoOciosa::LeAteFechar(std::chrono::milliseconds limite, bool& fechou) {
  std::string lido;
  std::array<char, 4096> bloco{};
  bool terminou = false;
  PLeTudo(impl_->socket, bloco, lido, terminou);
  impl_->contexto.restart();
  impl_->contexto.run_for(limite);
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

std::string FExecutaComando(const std::string& comando, int& saida) {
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
