// Locks that at most one process on the machine holds at a time, each named
// by a text. The system releases a lock when its holder ends, however it ends
// (also killed), so a holder that died never blocks the next one.
//
// POSIX: flock on a file in /run/lock (or the temporary directory when that
// is missing or not writable), named after a digest of the text. Windows: a
// named mutex in the global namespace. Locks are never passed on to started
// processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TTravaUnica {
public:
  enum class TResultado { Adquirida, Ocupada, Falhou };

  // Tries to take the lock named `nome`, without waiting. Adquirida sets
  // `trava`; Falhou sets `erro` to the system's reason.
  static TResultado FAdquire(const std::string& nome, std::unique_ptr<TTravaUnica>& trava, std::string& erro);

  // Releases the lock.
  ~TTravaUnica();
  TTravaUnica(const TTravaUnica&) = delete;
  TTravaUnica& operator=(const TTravaUnica&) = delete;

  const std::string& Nome() const { return nome_; }

private:
  TTravaUnica(std::string nome, intptr_t recurso) : nome_(std::move(nome)), recurso_(recurso) {}
  std::string nome_;
  intptr_t recurso_;  // the descriptor or handle that holds the lock
};

// The text that names one directory whatever way it is written: its real
// path on POSIX (the text as given when it does not exist), its full path in
// lower case on Windows. Ends with the directory separator.
std::string FChaveDiretorio(const std::string& diretorio);

// The text that names one host whatever way it is written: the numeric form
// of the address it resolves to (`localhost` and `127.0.0.1` give one text).
// Of several addresses, the first IPv4 one in text order, else the first
// IPv6 one. A name that does not resolve gives its text in lower case.
std::string FChaveEndereco(const std::string& endereco);

// A 64-bit digest of a text, written as 16 hexadecimal digits (FNV-1a). The
// lock names of both systems are made with it.
std::string FResumoTexto(const std::string& texto);
