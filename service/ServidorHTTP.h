// A small HTTP/1.1 server that answers every request with one body.
//
// Inactive at creation. Ativa binds one listening socket on every local IPv4
// address (0.0.0.0) at the given port; each accepted connection is served on
// a thread of its own, with no limit on their number, and carries exactly one
// request (the server closes it after the response).
//
// Methods are compared without regard to case. GET, POST and HEAD call the
// event; any other method, and a request that cannot be parsed, gets no
// response: the connection is closed and the event is not called. The event
// returns the body; the server answers "HTTP/1.1 200 OK" with the headers
// Connection: close, Content-Type: text/html, Content-Length and Server, then
// the body (HEAD: the same headers, Content-Length of the full body, no body).
// An exception that escapes the event gives status 500 with its message as
// the body.
//
// Parameters: the items of the query string, and for a POST whose content
// type is application/x-www-form-urlencoded the body's items first, then the
// query's. Items are split at '&', empty items are dropped, and each item is
// URL-decoded: "%XX" becomes that byte (a malformed escape stays as written)
// and '+' becomes a blank, in the query as in the form body, as browsers
// encode a form in either place.
//
// A request whose header exceeds 8 KiB or whose body exceeds 1 MiB counts
// as one that cannot be parsed. There is no read timeout: a connection that
// sends nothing keeps its thread until the client leaves or Desativa.
//
// The event runs on the connection threads, several at once; it must be
// safe to call concurrently. Ativa, Desativa, Ativo and PortaLocal belong to
// the owner's thread. Desativa stops listening, shuts the open connections
// down and joins every thread; a running event is waited for. The listener
// joins the threads of ended connections as it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TRequisicaoHTTP {
  std::string IP;                       // the client's IPv4 address, dotted
  std::vector<std::string> Parametros;  // decoded items, see above
};

class TServidorHTTP {
public:
  using Evento = std::function<std::string(const TRequisicaoHTTP&)>;

  // The value of the Server header of every response.
  static constexpr const char* NomeServidor = "Sentrova";

  explicit TServidorHTTP(Evento evento);
  ~TServidorHTTP();  // deactivates
  TServidorHTTP(const TServidorHTTP&) = delete;
  TServidorHTTP& operator=(const TServidorHTTP&) = delete;

  // Starts listening on 0.0.0.0:porta (an active server is deactivated
  // first). Port 0 takes a free port chosen by the system. Raises
  // EErroSocket when the port is outside 0..65535 or cannot be bound (for
  // example, another program listens on it); the server then stays inactive.
  void Ativa(int porta);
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
// described above; appends the items to `parametros`.
void PDecodificaParametros(const std::string& texto, std::vector<std::string>& parametros);
