/*
 * Polls every 10 ms, testing the condition before the clock, so even a zero limit tests it once.
 */
#include "tests/support/Espera.h"

#include <thread>

bool FEsperaAte(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
