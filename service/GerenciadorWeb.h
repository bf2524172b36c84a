// The status page: an HTTP server on the maintenance port that answers every
// GET, POST or HEAD with one HTML page listing each instance with its
// address, port, state, connections and databases, collected live through
// the supervisor. Requests that arrive while a collection runs share the
// next one (see ColetaCompartilhada.h).
//
// Three paths answer machines instead, from what the supervisor keeps of
// each instance (its TQuadroInstancias), without probing and without the
// supervisor's lock: /status.json (application/json), /metrics (the
// Prometheus text format) and /health (200 when every enabled instance
// answers, 503 otherwise, with one line saying why).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Objeto.h"
#include "service/AcessoManutencao.h"
#include "service/ColetaCompartilhada.h"
#include "service/ServidorHTTP.h"

class TDmGerenciadorFireBird;

class TDmGerenciadorWeb : public TObjeto {
public:
  // What a connection may take before it has sent its whole request, and
  // the largest request body read.
  static constexpr std::chrono::milliseconds PrazoRequisicao{10000};
  static constexpr size_t MaxCorpoRequisicao = 64 * 1024;

  TDmGerenciadorWeb();
  // Stops listening, ends open connections and joins their threads, so it
  // must go before the supervisor it borrows.
  ~TDmGerenciadorWeb() override;
  TDmGerenciadorWeb(const TDmGerenciadorWeb&) = delete;
  TDmGerenciadorWeb& operator=(const TDmGerenciadorWeb&) = delete;

  const char* ClassName() const override { return "TDmGerenciadorWeb"; }

  // Keeps the supervisor and starts listening on its EnderecoManutencao and
  // PortaManutencao, with its MaxConexoes as the cap on open connections and
  // its CredencialManutencao asked of every request (all taken once, now).
  // A port that is not a decimal integer from 1 to 65535, or an address that
  // is not a dotted IPv4 address, raises EErroConversao quoting the text; a
  // port that cannot be bound raises EErroSocket.
  void PInicializa(TDmGerenciadorFireBird& Gerenciador);

  // Answers one request: logs it, then answers its path: the page, or the
  // error page when building it raises. Raises when the request's log line
  // cannot be written (the server then answers 500).
  TRespostaHTTP HTTPServerCommandGet(const TRequisicaoHTTP& Requisicao);

  // The port the server listens on (0 while inactive).
  uint16_t PortaLocal() const;
  // Requests waiting now for the status collection under way to end.
  int PedidosAguardandoColeta() const;

private:
  void PLogaRequisicao(const TRequisicaoHTTP& Requisicao);
  std::vector<TLinhaStatus> FColetaLinhas();
  std::string FPaginaStatus();
  // The answer for a path of the kept status, or nothing for another path.
  std::optional<TRespostaHTTP> FRespostaEstado(const std::string& Caminho);
  std::string PTrataExcecao(const std::exception& Erro);
  void PAvisaFalhaConexao(const std::string& Mensagem);

  TDmGerenciadorFireBird* Gerenciador = nullptr;
  std::unique_ptr<TColetaCompartilhada> Coleta;
  std::unique_ptr<TAcessoManutencao> Acesso;  // before HTTPServer: its gate uses it
  std::unique_ptr<TServidorHTTP> HTTPServer;  // after Coleta: its events use it
};

// The decimal integer in `texto` (optional sign, nothing else); raises
// EErroConversao quoting the text otherwise.
int FConverteInteiro(const std::string& texto);
// The maintenance port: a decimal integer from 1 to 65535; raises
// EErroConversao quoting the text otherwise.
int FConvertePorta(const std::string& texto);
// A dotted IPv4 address: four decimal numbers from 0 to 255 (no sign, no
// leading zero) separated by '.'; raises EErroConversao quoting the text
// otherwise.
TEnderecoIPv4 FConverteEnderecoIPv4(const std::string& texto);
// The most of a request's parameter text that its log line holds, and what
// follows a text cut there.
inline constexpr size_t MaxTextoRequisicaoLog = 1024;
inline constexpr const char* MarcaTextoCortado = " [cortado]";
// The request's parameter text as the log shows it: each item followed by
// CR LF, every CR and LF then a blank, and every other control character
// (bytes 0x00 to 0x1F and 0x7F) written as "\xNN" in upper-case hex. A text
// longer than MaxTextoRequisicaoLog bytes keeps the whole characters (a
// "\xNN", a UTF-8 sequence) that fit in it, followed by MarcaTextoCortado.
std::string FTextoParametros(const std::vector<std::string>& Parametros);
