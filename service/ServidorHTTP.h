// A small HTTP/1.1 server that answers every request with one body.
//
// Inactive at creation. Ativa binds one listening socket on the given IPv4
// address (every local one, 0.0.0.0, by default) and port. Each connection
// carries exactly one request: the server closes it after the response.
//
// Methods are compared without regard to case. GET, POST and HEAD call the
// event; any other method, and a request that cannot be parsed, gets no
// response: the connection is closed and the event is not called. The event
// returns the answer: its body, and its status and content type (200 and
// text/html unless it says otherwise); the server answers "HTTP/1.1 200 OK"
// (or the status given) with the headers Connection: close, Content-Type,
// Content-Length and Server, then the body (HEAD: the same headers,
// Content-Length of the full body, no body).
// An exception that escapes the event gives status 500 with its message as
// the body, in Windows-1252 and HTML-escaped as the status page's texts are
// (see PaginaStatus.h).
//
// Parameters: the items of the query string, and for a POST whose content
// type is application/x-www-form-urlencoded the body's items first, then the
// query's. A text that is not empty is split at each '&', so "a=1&&b=2" has
// an empty second item and "a=1&" an empty last one; each item is
// URL-decoded: "%XX" becomes that byte (a malformed escape stays as written)
// and '+' becomes a blank, in the query as in the form body, as browsers
// encode a form in either place.
//
// Limits, so that no client can exhaust the process:
//  - at most MaxConexoes connections are open at once. A connection that
//    arrives when that many are open takes the place of the one that has
//    waited longest without completing its request (that one is closed);
//    when every open connection is already being answered, the newcomer is
//    closed at once.
//  - a connection must complete its request within Prazo of being accepted,
//    and take its answer within Prazo of it being ready; otherwise it is
//    closed without an answer. The event itself has no deadline.
//  - a request whose header exceeds 8 KiB or whose body exceeds MaxCorpo
//    counts as one that cannot be parsed; a declared length over the limit is
//    refused before any of the body is read.
//  - a connection costs one descriptor and no thread while its request is
//    read; a thread of its own runs the event once the request is complete.
//  - a failure to accept, to start a connection's thread, or any other
//    resource error closes that one connection (when the descriptors are
//    exhausted, the one waiting to be accepted is accepted and closed) and is
//    reported through `aviso` at most once a second, with the number of
//    failures left unreported since the last report. It never ends the
//    process.
//
// A gate (SetPorteiro) may refuse a request before the event: the server
// then answers "HTTP/1.1 401 Unauthorized" with the gate's challenge in a
// WWW-Authenticate header, the same other headers and a short HTML body,
// and the event is not called for it.
//
// The event and the gate run on the connection threads, several at once;
// they must be safe to call concurrently. `aviso` is called on the listener thread.
// Ativa, Desativa, Ativo and PortaLocal belong to the owner's thread.
// Desativa stops listening, closes the open connections and joins every
// thread; a running event is waited for.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TRequisicaoHTTP {
  std::string IP;                       // the client's IPv4 address, dotted
  std::vector<std::string> Parametros;  // decoded items, see above
  std::string Caminho;                  // the target's path, before any '?', as sent
  std::string Autorizacao;              // the Authorization header's value, for the gate only
};

// What the event answers. A body alone converts to a 200 text/html answer.
struct TRespostaHTTP {
  TRespostaHTTP(std::string corpo = {}, int status = 200, std::string tipo = "text/html")
      : Corpo(std::move(corpo)), Status(status), TipoConteudo(std::move(tipo)) {}
  std::string Corpo;
  int Status;
  std::string TipoConteudo;
};

// An IPv4 address, its four bytes in the order they are written.
using TEnderecoIPv4 = std::array<uint8_t, 4>;
// 0.0.0.0: every local IPv4 address.
inline constexpr TEnderecoIPv4 kTodosEnderecosIPv4 = {0, 0, 0, 0};

struct TLimitesHTTP {
  int MaxConexoes = 64;
  std::chrono::milliseconds Prazo{10000};
  size_t MaxCorpo = 64 * 1024;
};

class TServidorHTTP {
public:
  using Evento = std::function<TRespostaHTTP(const TRequisicaoHTTP&)>;
  using Aviso = std::function<void(const std::string&)>;
  // Empty: the request is answered; otherwise it is refused, and the text
  // is the WWW-Authenticate header's value.
  using Porteiro = std::function<std::string(const TRequisicaoHTTP&)>;

  // The value of the Server header of every response.
  static constexpr const char* NomeServidor = "Sentrova";

  explicit TServidorHTTP(Evento evento, TLimitesHTTP limites = {}, Aviso aviso = {});
  ~TServidorHTTP();  // deactivates
  TServidorHTTP(const TServidorHTTP&) = delete;
  TServidorHTTP& operator=(const TServidorHTTP&) = delete;

  // Sets the gate that every request passes before the event; before Ativa.
  void SetPorteiro(Porteiro porteiro);

  // Starts listening on endereco:porta (an active server is deactivated
  // first). Port 0 takes a free port chosen by the system. Raises
  // EErroSocket when the port is outside 0..65535 or cannot be bound (for
  // example, another program listens on it, or the address is not one of
  // this machine's); the server then stays inactive.
  void Ativa(int porta, const TEnderecoIPv4& endereco = kTodosEnderecosIPv4);
  // Stops listening, ends the open connections and joins their threads.
  // Does nothing on an inactive server.
  void Desativa();

  bool Ativo() const;
  // The port being listened on (0 when inactive).
  uint16_t PortaLocal() const;

private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Splits a query string or form body at '&' and URL-decodes each item, as
// described above; appends the items to `parametros` (nothing for an empty
// text).
void PDecodificaParametros(const std::string& texto, std::vector<std::string>& parametros);
