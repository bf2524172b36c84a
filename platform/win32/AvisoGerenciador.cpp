#include "platform/AvisoGerenciador.h"

// The service control manager hears of the start and the stop through the
// service framework (platform/win32/Servico.cpp); it keeps no watchdog.
TAvisoGerenciador::TAvisoGerenciador() = default;

void TAvisoGerenciador::PPronto(const std::string&) const {}
void TAvisoGerenciador::PVivo(const std::string&) const {}
void TAvisoGerenciador::PParando(const std::string&) const {}
