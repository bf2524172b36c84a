/*
 * Loads a DLL, looks up routines in it by name and releases it when the TBiblioteca is destroyed.
 * It also gives the Windows answers to questions about the Firebird client library.
 */
#include "platform/Biblioteca.h"

#include <windows.h>

#include "platform/win32/TextoWin32.h"

// On failure returns null and puts the system's message in erro; on success erro is left as it
// was.
std::unique_ptr<TBiblioteca> TBiblioteca::FCarrega(const std::string& nome, std::string& erro, bool descarregavel) {
  HMODULE modulo = LoadLibraryA(nome.c_str());
  if (modulo == nullptr) {
    erro = nome + ": " + FMensagemErroSistema(GetLastError());
    return nullptr;
  }
  // Pinned: the module stays loaded until the process ends, whatever
  // FreeLibrary calls follow.
  if (!descarregavel) {
    HMODULE fixo = nullptr;
    // A module handle is the address where the module is loaded, so it serves as the address to
    // look up.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(modulo), &fixo);
  }
  return std::unique_ptr<TBiblioteca>(new TBiblioteca(modulo, nome));
}

TBiblioteca::~TBiblioteca() { FreeLibrary(static_cast<HMODULE>(modulo_)); }

// The pointer is usable only while the module stays loaded. Null means not found, with the reason
// in erro.
void* TBiblioteca::FRotina(const char* nome, std::string& erro) const {
  FARPROC endereco = GetProcAddress(static_cast<HMODULE>(modulo_), nome);
  if (endereco == nullptr) erro = std::string(nome) + ": " + FMensagemErroSistema(GetLastError());
  return reinterpret_cast<void*>(endereco);
}

std::string FNomeBibliotecaClienteFirebird() { return "gds32.dll"; }
bool FCredenciaisClienteFirebirdEmUtf8() { return false; }
bool FClienteFirebirdRecarregavel() { return false; }
void PFechaArquivosTerminadosEm(const std::string&) {}
