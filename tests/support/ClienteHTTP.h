// HTTP clients for tests and benchmarks: raw bytes over a loopback TCP
// connection, and curl run as a separate process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TRespostaBruta {
  bool Conectou = false;   // the connection was established
  bool Expirou = false;    // the server neither answered nor closed in time
  std::string Bytes;       // everything read until the server closed
};

// Connects to 127.0.0.1:porta, writes `pedido` as it is and reads until the
// server closes the connection (or the time is up).
TRespostaBruta FEnviaBruto(uint16_t porta, const std::string& pedido,
                           std::chrono::milliseconds limite = std::chrono::seconds(10));

// The same to ip:porta (a dotted IPv4 address).
TRespostaBruta FEnviaBrutoEm(const std::string& ip, uint16_t porta, const std::string& pedido,
                             std::chrono::milliseconds limite = std::chrono::seconds(10));

// Sends `pedido` on `quantos` connections opened at once from one thread,
// and reads every answer until the server closes or `limite` is up. The
// answers come in the order the connections were opened.
std::vector<TRespostaBruta> FEnviaSimultaneos(uint16_t porta, const std::string& pedido, int quantos,
                                              std::chrono::milliseconds limite = std::chrono::seconds(10));

// What a load run saw.
struct TResultadoCarga {
  int Aceitos = 0;     // answers the check accepted
  int Recusados = 0;   // answers the check refused, connections refused included
  int Expirados = 0;   // requests neither answered nor closed within the limit
  std::chrono::milliseconds MaiorEspera{0};  // the slowest request
};

// Sends `pedido` `pedidos` times from `clientes` threads at once, each
// request on a connection of its own (FEnviaBruto with `limite`), and judges
// every answer with `aceita` (called on the client threads, several at once).
// Returns when every request has ended.
TResultadoCarga FCargaConcorrente(uint16_t porta, const std::string& pedido, int clientes, int pedidos,
                                  const std::function<bool(const TRespostaBruta&)>& aceita,
                                  std::chrono::milliseconds limite = std::chrono::seconds(10));

// A well-formed request: "<metodo> <alvo> HTTP/1.1", Host, and when `corpo`
// is not empty a Content-Type and Content-Length with the body.
std::string FMontaPedido(const std::string& metodo, const std::string& alvo,
                         const std::string& corpo = {},
                         const std::string& tipo = "application/x-www-form-urlencoded");

// The bytes a status-200 answer carries for `corpo` (HEAD: without the body).
std::string FRespostaEsperada(const std::string& corpo, bool comCorpo = true,
                              const std::string& status = "200 OK");

// A connection that stays open and sends nothing until closed or destroyed.
class TConexaoOciosa {
public:
  explicit TConexaoOciosa(uint16_t porta);
  ~TConexaoOciosa();
  TConexaoOciosa(const TConexaoOciosa&) = delete;
  TConexaoOciosa& operator=(const TConexaoOciosa&) = delete;

  bool Conectada() const;
  // Sends `bytes` (and goes on sending nothing).
  void Envia(const std::string& bytes);
  // Reads until the server closes the connection (or the time is up) and
  // returns what was read; `fechou` tells whether the server closed it.
  std::string LeAteFechar(std::chrono::milliseconds limite, bool& fechou);

private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Many connections to 127.0.0.1:porta that stay open and send nothing, all
// served by one context (one descriptor each), until destroyed.
class TConexoesOciosas {
public:
  TConexoesOciosas(uint16_t porta, int quantas);
  ~TConexoesOciosas();
  TConexoesOciosas(const TConexoesOciosas&) = delete;
  TConexoesOciosas& operator=(const TConexoesOciosas&) = delete;

  // How many were established.
  int Conectadas() const;
  // Waits up to `limite` for the server to close them and returns how many
  // it has closed so far (bytes received count as not closed).
  int FechadasPeloServidor(std::chrono::milliseconds limite);
  // Closes every connection from this side.
  void Fecha();

private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Runs a shell command line and returns its standard output; `saida` gets
// the exit status (-1 when it could not be run).
std::string FExecutaComando(const std::string& comando, int& saida);
