/*
 * Holds the database names reported for an instance and the registry of instance records. Both
 * containers store each element behind a unique_ptr, so a reference or pointer they hand out
 * survives later additions, but dangles once ClearBancos or Limpa runs. Access by position to the
 * database entries passes through one bounds check.
 */
#include "service/InformacoesBanco.h"

#include "common/Errors.h"
#include "common/IniFile.h"

TInformacoesBanco::TInformacoesBanco() = default;

TInformacoesBanco::~TInformacoesBanco() { ClearBancos(); }

void TInformacoesBanco::AdicionaBanco(const std::string& Nome) {
  Bancos.push_back(std::make_unique<TInformacoesBancoDados>(Nome));
}

void TInformacoesBanco::ClearBancos() {
  // Entries go in reverse order of creation, then the list is empty.
  while (!Bancos.empty()) Bancos.pop_back();
}

int TInformacoesBanco::GetBancosCount() const { return static_cast<int>(Bancos.size()); }

const std::string& TInformacoesBanco::GetBancos(int Index) const {
  return GetDadosBancos(Index).Nome;
}

TInformacoesBancoDados& TInformacoesBanco::GetDadosBancos(int Index) const {
  PVerificaIndice(Index);
  return *Bancos[static_cast<size_t>(Index)];
}

// Runs before GetDadosBancos casts the index to size_t, where -1 would become a huge position. On
// an empty list even index 0 raises.
void TInformacoesBanco::PVerificaIndice(int Index) const {
  if (Index < 0 || Index >= GetBancosCount())
    throw EErro("Índice de banco fora dos limites (" + std::to_string(Index) + ")");
}

TListaInformacoesBanco::~TListaInformacoesBanco() { Limpa(); }

void TListaInformacoesBanco::Adiciona(std::string ID, std::unique_ptr<TInformacoesBanco> Registro) {
  Entradas.push_back(TEntrada{std::move(ID), std::move(Registro)});
}

void TListaInformacoesBanco::Limpa() {
  while (!Entradas.empty()) Entradas.pop_back();
}

TInformacoesBanco* TListaInformacoesBanco::FBusca(std::string_view ID) const {
  for (const TEntrada& entrada : Entradas)
    if (FIgualSemCaixa(entrada.ID, ID)) return entrada.Registro.get();
  return nullptr;
}
