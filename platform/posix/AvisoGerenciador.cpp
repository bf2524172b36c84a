#include "platform/AvisoGerenciador.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <systemd/sd-daemon.h>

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
  ativo_ = soquete && *soquete;
  uint64_t microssegundos = 0;
  if (ativo_ && sd_watchdog_enabled(0, &microssegundos) > 0 && microssegundos > 0)
    intervaloVida_ = std::chrono::milliseconds(std::max<uint64_t>(1, microssegundos / 2000));
}

void TAvisoGerenciador::PPronto(const std::string& estado) const {
  if (ativo_) sd_notify(0, ("READY=1\n" + FCampoEstado(estado)).c_str());
}

void TAvisoGerenciador::PVivo(const std::string& estado) const {
  if (!ativo_) return;
  const std::string vida = intervaloVida_.count() > 0 ? "WATCHDOG=1\n" : "";
  sd_notify(0, (vida + FCampoEstado(estado)).c_str());
}

void TAvisoGerenciador::PParando(const std::string& estado) const {
  if (ativo_) sd_notify(0, ("STOPPING=1\n" + FCampoEstado(estado)).c_str());
}
