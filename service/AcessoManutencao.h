// Access control of the maintenance port: with [CONFIG] MANTAINANCEUSER and
// MANTAINANCEPASSWORD set, every request on the port (whatever its path)
// must carry them in HTTP Basic authentication; one that does not gets 401
// with the challenge below and is answered no further. Unset, every request
// is answered, as before.
//
// The credentials are compared in constant time (the time depends only on
// the length of what the client sent), and neither they nor the
// Authorization header are ever logged: a request refused for wrong
// credentials is logged at ALERTA with the client's address only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Objeto.h"

struct TRequisicaoHTTP;

// The user name and password of the maintenance port, decoded; both empty
// when access control is off.
struct TCredencialManutencao {
  std::string Usuario;
  std::string Senha;
  bool Ativa() const { return !Usuario.empty(); }
};

class TAcessoManutencao : public TObjeto {
public:
  // The challenge of a refusal (the WWW-Authenticate header's value).
  static constexpr const char* Desafio = "Basic realm=\"Sentrova\"";

  explicit TAcessoManutencao(TCredencialManutencao Credencial);
  const char* ClassName() const override { return "TAcessoManutencao"; }

  bool Ativo() const { return Credencial_.Ativa(); }
  // Empty when the request may be answered; otherwise the challenge. Any
  // thread.
  std::string FDesafio(const TRequisicaoHTTP& Requisicao) const;

private:
  const TCredencialManutencao Credencial_;
};

// The user name and password in an Authorization header of the Basic
// scheme ("Basic " and the Base64 of "user:password"; the scheme's name in
// any case); nothing for any other header.
std::optional<TCredencialManutencao> FCredencialBasic(std::string_view Cabecalho);
// Whether `Recebido` equals `Esperado`, in a time that depends only on the
// length of `Recebido`.
bool FIguaisTempoConstante(std::string_view Recebido, std::string_view Esperado);
