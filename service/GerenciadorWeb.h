// The status page: an HTTP server on the maintenance port that answers every
// GET, POST or HEAD with one HTML page listing each instance with its
// address, port, state, connections and databases, collected live for the
// request through the supervisor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Objeto.h"
#include "service/ServidorHTTP.h"

class TDmGerenciadorFireBird;

class TDmGerenciadorWeb : public TObjeto {
public:
  TDmGerenciadorWeb();
  // Stops listening, ends open connections and joins their threads, so it
  // must go before the supervisor it borrows.
  ~TDmGerenciadorWeb() override;
  TDmGerenciadorWeb(const TDmGerenciadorWeb&) = delete;
  TDmGerenciadorWeb& operator=(const TDmGerenciadorWeb&) = delete;

  const char* ClassName() const override { return "TDmGerenciadorWeb"; }

  // Keeps the supervisor and starts listening on its PortaManutencao (taken
  // once, now). A port that is not a decimal integer raises EErroConversao;
  // a port that cannot be bound raises too.
  void PInicializa(TDmGerenciadorFireBird& Gerenciador);

  // Answers one request: logs it, then builds the page, or the error page
  // when building it raises.
  std::string HTTPServerCommandGet(const TRequisicaoHTTP& Requisicao);

  // The port the server listens on (0 while inactive).
  uint16_t PortaLocal() const;

private:
  std::string FPaginaStatus();
  std::string PTrataExcecao(const std::exception& Erro);

  TDmGerenciadorFireBird* Gerenciador = nullptr;
  std::unique_ptr<TServidorHTTP> HTTPServer;
};

// The decimal integer in `texto` (optional sign, nothing else); raises
// EErroConversao quoting the text otherwise.
int FConverteInteiro(const std::string& texto);
