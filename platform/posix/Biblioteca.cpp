#include "platform/Biblioteca.h"

#include <dlfcn.h>

namespace {
std::string FUltimoErroDl() {
  const char* texto = dlerror();
  return texto ? std::string(texto) : std::string("erro desconhecido");
}
}  // namespace

std::unique_ptr<TBiblioteca> TBiblioteca::FCarrega(const std::string& nome, std::string& erro, bool descarregavel) {
  // RTLD_NODELETE keeps the library mapped after the last dlclose.
  void* modulo = dlopen(nome.c_str(), RTLD_NOW | RTLD_LOCAL | (descarregavel ? 0 : RTLD_NODELETE));
  if (modulo == nullptr) {
    erro = FUltimoErroDl();
    return nullptr;
  }
  return std::unique_ptr<TBiblioteca>(new TBiblioteca(modulo, nome));
}

TBiblioteca::~TBiblioteca() { dlclose(modulo_); }

void* TBiblioteca::FRotina(const char* nome, std::string& erro) const {
  dlerror();
  void* endereco = dlsym(modulo_, nome);
  if (endereco == nullptr) erro = FUltimoErroDl();
  return endereco;
}

std::string FNomeBibliotecaClienteFirebird() { return "libfbclient.so.2"; }
bool FCredenciaisClienteFirebirdEmUtf8() { return true; }
bool FClienteFirebirdRecarregavel() { return true; }
