/*
 * Formats system error codes into messages, searches a Firebird failure's codes, and finds the
 * class name of an exception.
 */
#include "common/Errors.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

EErroEntradaSaida::EErroEntradaSaida(int codigo, const std::string& contexto)
    : EErro("Erro de entrada/saída " + std::to_string(codigo) + " (" +
            std::strerror(codigo) + "): " + contexto),
      codigo_(codigo) {}

// With an empty code list, no code matches.
bool EErroFirebird::TemCodigo(intptr_t codigo) const noexcept {
  return std::find(codigos_.begin(), codigos_.end(), codigo) != codigos_.end();
}

std::string FNomeClasseErro(const std::exception& e) {
  if (auto* erro = dynamic_cast<const EErro*>(&e)) return erro->ClassName();
  int estado = 0;
  // The demangler allocates with malloc, so free must release its buffer; if it fails, the raw
  // type name is returned.
  std::unique_ptr<char, void (*)(void*)> nome(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado), std::free);
  return estado == 0 && nome ? std::string(nome.get()) : std::string(typeid(e).name());
}
