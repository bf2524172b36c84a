/*
 * Reboots the machine by running systemctl; false when PATH lacks it or it exits nonzero.
 */
#include "platform/Reinicio.h"

#include <string>

#include "platform/Processo.h"

bool FReiniciaMaquina() {
  std::string systemctl = FLocalizaNoPath("systemctl");
  if (systemctl.empty()) return false;
  return FIniciaProcesso("\"" + systemctl + "\" reboot", std::string(), true);
}
