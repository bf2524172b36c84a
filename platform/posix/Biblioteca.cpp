/*
 * Loads shared libraries with dlopen and looks up their routines, handing failures back as text.
 * The object owns the handle and its destructor calls dlclose, so addresses taken from an
 * unloadable library must not be used after the object is gone. A separate routine closes this
 * process's descriptors by the ending of the path they point to.
 */
#include "platform/Biblioteca.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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
  // Clears an earlier error, so that the text read after a failed dlsym is its own.
  dlerror();
  void* endereco = dlsym(modulo_, nome);
  if (endereco == nullptr) erro = FUltimoErroDl();
  return endereco;
}

std::string FNomeBibliotecaClienteFirebird() { return "libfbclient.so.2"; }
bool FCredenciaisClienteFirebirdEmUtf8() { return true; }
bool FClienteFirebirdRecarregavel() { return true; }

void PFechaArquivosTerminadosEm(const std::string& sufixo) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  // Matches are collected first and closed after the walk, since closing changes the very
  // directory being read.
  std::vector<int> fechar;
  while (const dirent* entrada = readdir(dir)) {
    if (entrada->d_name[0] < '0' || entrada->d_name[0] > '9') continue;
    const int fd = std::atoi(entrada->d_name);
    if (fd == dirfd(dir)) continue;
    char alvo[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::string(entrada->d_name)).c_str(), alvo, sizeof alvo - 1);
    if (n <= 0) continue;
    const std::string caminho(alvo, static_cast<size_t>(n));
    if (caminho.size() >= sufixo.size() && caminho.compare(caminho.size() - sufixo.size(), sufixo.size(), sufixo) == 0)
      fechar.push_back(fd);
  }
  closedir(dir);
  for (int fd : fechar) close(fd);
}
