// The general error class and its kinds. Every failure in the system is an
// EErro (or a kind of it); edges catch them and log class name and message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class EErro : public std::exception {
public:
  explicit EErro(std::string mensagem) : mensagem_(std::move(mensagem)) {}
  const char* what() const noexcept override { return mensagem_.c_str(); }
  const std::string& Mensagem() const noexcept { return mensagem_; }
  // The class name as the log and the error page show it.
  virtual const char* ClassName() const noexcept { return "EErro"; }

private:
  std::string mensagem_;
};

#define SENTROVA_TIPO_ERRO(Nome)                                         \
  class Nome : public EErro {                                            \
  public:                                                                \
    using EErro::EErro;                                                  \
    const char* ClassName() const noexcept override { return #Nome; }    \
  }

// A text that should be a number or a time is not one.
SENTROVA_TIPO_ERRO(EErroConversao);
// A file exists but cannot be read.
SENTROVA_TIPO_ERRO(EErroArquivo);
// The Firebird client library reported a failure, or a call to the server
// found no answer within its deadline. Carries the message, the error codes
// of the library's status vector (its isc_arg_gds words, in order; empty when
// the call was given up) and whether the server gave no answer in time.
class EErroFirebird : public EErro {
public:
  explicit EErroFirebird(std::string mensagem, std::vector<intptr_t> codigos = {}, bool semResposta = false,
                         bool falhaLocal = false)
      : EErro(std::move(mensagem)), codigos_(std::move(codigos)), semResposta_(semResposta),
        falhaLocal_(falhaLocal) {}
  const char* ClassName() const noexcept override { return "EErroFirebird"; }
  const std::vector<intptr_t>& Codigos() const noexcept { return codigos_; }
  bool TemCodigo(intptr_t codigo) const noexcept;
  bool SemResposta() const noexcept { return semResposta_; }
  // The call failed on this side before the server could answer (a
  // credential the client cannot send, no descriptor, no thread, no
  // memory): it says nothing about the server.
  bool FalhaLocal() const noexcept { return falhaLocal_; }

private:
  std::vector<intptr_t> codigos_;
  bool semResposta_;
  bool falhaLocal_;
};
// A Services Manager answer held an unexpected byte.
SENTROVA_TIPO_ERRO(EErroAnalise);
// A network socket could not be opened, bound or listened on.
SENTROVA_TIPO_ERRO(EErroSocket);

// A file could not be created, opened, written or closed. Carries the
// system's error code.
class EErroEntradaSaida : public EErro {
public:
  EErroEntradaSaida(int codigo, const std::string& contexto);
  int Codigo() const noexcept { return codigo_; }
  const char* ClassName() const noexcept override { return "EErroEntradaSaida"; }

private:
  int codigo_;
};

// Class name of any error: its own for EErro kinds, the demangled type name
// for anything else.
std::string FNomeClasseErro(const std::exception& e);
