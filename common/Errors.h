// The general error class and its kinds. Every failure in the system is an
// EErro (or a kind of it); edges catch them and log class name and message.
#pragma once

#include <exception>
#include <string>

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
// The Firebird client library reported a failure; carries its message.
SENTROVA_TIPO_ERRO(EErroFirebird);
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
