#include "platform/AvisoGerenciador.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <systemd/sd-daemon.h>

#include "platform/Biblioteca.h"

// libsystemd is loaded only when a manager listens: it brings a compression
// and a cryptography library each, which a service not run by systemd has no
// use for.
struct TAvisoGerenciador::TRotinas {
  std::unique_ptr<TBiblioteca> biblioteca;
  decltype(&sd_notify) notifica = nullptr;
  decltype(&sd_watchdog_enabled) watchdog = nullptr;
};

namespace {
// One line: a line break would end the status and start another field.
std::string FCampoEstado(const std::string& estado) {
  std::string linha = estado;
  for (char& c : linha)
    if (c == '\n' || c == '\r') c = ' ';
  return "STATUS=" + linha;
}
}  // namespace

TAvisoGerenciador::TAvisoGerenciador() {
  const char* soquete = std::getenv("NOTIFY_SOCKET");
  if (!soquete || !*soquete) return;
  auto rotinas = std::make_shared<TRotinas>();
  std::string erro;
  rotinas->biblioteca = TBiblioteca::FCarrega("libsystemd.so.0", erro);
  if (rotinas->biblioteca) {
    rotinas->notifica = reinterpret_cast<decltype(&sd_notify)>(rotinas->biblioteca->FRotina("sd_notify", erro));
    rotinas->watchdog =
        reinterpret_cast<decltype(&sd_watchdog_enabled)>(rotinas->biblioteca->FRotina("sd_watchdog_enabled", erro));
  }
  if (!rotinas->notifica || !rotinas->watchdog) {
    // Nothing can be told to the manager; standard error reaches its journal.
    std::fprintf(stderr, "Sentrova: NOTIFY_SOCKET está definido, mas libsystemd não pôde ser carregada: %s\n",
                 erro.c_str());
    return;
  }
  rotinas_ = std::move(rotinas);
  ativo_ = true;
  uint64_t microssegundos = 0;
  if (rotinas_->watchdog(0, &microssegundos) > 0 && microssegundos > 0)
    intervaloVida_ = std::chrono::milliseconds(std::max<uint64_t>(1, microssegundos / 2000));
}

void TAvisoGerenciador::PEnvia(const std::string& texto) const {
  if (ativo_) rotinas_->notifica(0, texto.c_str());
}

void TAvisoGerenciador::PPronto(const std::string& estado) const { PEnvia("READY=1\n" + FCampoEstado(estado)); }

void TAvisoGerenciador::PVivo(const std::string& estado) const {
  const std::string vida = intervaloVida_.count() > 0 ? "WATCHDOG=1\n" : "";
  PEnvia(vida + FCampoEstado(estado));
}

void TAvisoGerenciador::PParando(const std::string& estado) const { PEnvia("STOPPING=1\n" + FCampoEstado(estado)); }
