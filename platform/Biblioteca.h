// A shared library loaded at run time and the addresses of its routines.
//
// A library loaded as permanent stays mapped until the process ends, even
// after its last TBiblioteca is destroyed: client libraries start threads of
// their own and cannot be unloaded safely unless they are shut down first.
// Destroying a TBiblioteca only gives up its hold; the last hold on a
// library loaded as unloadable unmaps it.
#pragma once

#include <memory>
#include <string>

// Calling convention of the routines that C client libraries export: the
// standard call on 32-bit Windows, the platform's C convention elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define SENTROVA_CHAMADA_API __stdcall
#else
#define SENTROVA_CHAMADA_API
#endif

class TBiblioteca {
public:
  // Loads the library named `nome`, searched the system's way. Returns null
  // when it cannot be loaded and puts the system's reason in `erro`.
  // `descarregavel`: the last hold given up unmaps it (the caller has shut
  // the library down and no thread is left inside it).
  static std::unique_ptr<TBiblioteca> FCarrega(const std::string& nome, std::string& erro,
                                               bool descarregavel = false);
  ~TBiblioteca();
  TBiblioteca(const TBiblioteca&) = delete;
  TBiblioteca& operator=(const TBiblioteca&) = delete;

  // Address of the exported routine `nome`, or null with the reason in `erro`.
  void* FRotina(const char* nome, std::string& erro) const;

  const std::string& Nome() const { return nome_; }

private:
  TBiblioteca(void* modulo, std::string nome) : modulo_(modulo), nome_(std::move(nome)) {}
  void* modulo_;
  std::string nome_;
};

// File name of the Firebird client library on this platform.
std::string FNomeBibliotecaClienteFirebird();

// Whether the Firebird client library is told that the user name and password
// it is given are UTF-8 already. Where the program's texts are UTF-8 whatever
// the locale (POSIX) it is, so that the library never converts them from a
// locale that cannot hold them; on Windows the credentials are the
// configuration's ANSI text, which the library converts from the ANSI code
// page itself.
bool FCredenciaisClienteFirebirdEmUtf8();
// Whether the Firebird client library may be shut down, unloaded and loaded
// again to give back what it holds (its allocations for every attach that
// it keeps until it is shut down). Where this was not tried, it stays
// loaded.
bool FClienteFirebirdRecarregavel();
// Closes every descriptor of this process open on a file whose path ends
// with `sufixo`. For what an unloaded library left open and nobody else
// uses (the Firebird client library keeps its message file open, and its
// shut-down does not close it). Does nothing where libraries are not
// reloaded.
void PFechaArquivosTerminadosEm(const std::string& sufixo);
