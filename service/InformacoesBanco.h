// One supervised Firebird instance: its configured values, the status of its
// last probe, and the databases that probe reported.
//
// A record owns its database entries. The registry of the supervisor owns
// the records; snapshots (TInformacoesBancoArray) only borrow them and are
// valid only while the supervisor's lock is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One database file name, exactly as the server reports it.
class TInformacoesBancoDados {
public:
  explicit TInformacoesBancoDados(std::string nome) : Nome(std::move(nome)) {}
  std::string Nome;
};

class TInformacoesBanco {
public:
  // A record with empty texts, the status fields at their initial values
  // (not active, no version, no connections, no databases) and no entries.
  TInformacoesBanco();
  ~TInformacoesBanco();
  TInformacoesBanco(const TInformacoesBanco&) = delete;
  TInformacoesBanco& operator=(const TInformacoesBanco&) = delete;

  // Configured values.
  std::string ID;
  std::string Caminho;  // ends with the directory separator
  std::string URL;
  std::string Porta;
  std::string Usuario;
  std::string Senha;
  // Status of the last probe.
  bool Ativo = false;
  std::string VersaoServidor;
  int32_t NumConexoes = 0;
  int32_t NumBancos = 0;

  // Appends an entry with that name.
  void AdicionaBanco(const std::string& Nome);
  // Destroys every entry.
  void ClearBancos();
  int GetBancosCount() const;
  // The entry at Index (from 0), or its name. An index outside 0..count-1
  // raises EErro.
  const std::string& GetBancos(int Index) const;
  TInformacoesBancoDados& GetDadosBancos(int Index) const;

private:
  void PVerificaIndice(int Index) const;

  std::vector<std::unique_ptr<TInformacoesBancoDados>> Bancos;
};

// A snapshot of records, in registry order. Borrows them.
using TInformacoesBancoArray = std::vector<TInformacoesBanco*>;

// The registry of instances: entries of an ID and its record, in the order
// they were added. Equal IDs are all kept. Owns the records.
class TListaInformacoesBanco {
public:
  struct TEntrada {
    std::string ID;
    std::unique_ptr<TInformacoesBanco> Registro;
  };

  TListaInformacoesBanco() = default;
  ~TListaInformacoesBanco();
  TListaInformacoesBanco(const TListaInformacoesBanco&) = delete;
  TListaInformacoesBanco& operator=(const TListaInformacoesBanco&) = delete;

  void Adiciona(std::string ID, std::unique_ptr<TInformacoesBanco> Registro);
  // Destroys every record, the last added first, and empties the list.
  void Limpa();

  int Count() const { return static_cast<int>(Entradas.size()); }
  bool Vazia() const { return Entradas.empty(); }
  const TEntrada& operator[](int Indice) const { return Entradas.at(static_cast<size_t>(Indice)); }
  // The first record whose ID equals `ID` without regard to case, or null.
  TInformacoesBanco* FBusca(std::string_view ID) const;

  std::vector<TEntrada>::const_iterator begin() const { return Entradas.begin(); }
  std::vector<TEntrada>::const_iterator end() const { return Entradas.end(); }

private:
  std::vector<TEntrada> Entradas;
};
