// What the benchmarks share to read their options and report their figures.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// A duration in milliseconds.
inline double FMs(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The value at fraction `p` (0 to 1) of the sorted values; -1 when there are none.
inline double FPercentil(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// One line of figures in milliseconds against a target; a negative value is
// a measure that never ended, counted as off target and left out of the figures.
inline void PLinha(const char* nome, const std::vector<double>& v, double alvo) {
  int acima = static_cast<int>(std::count_if(v.begin(), v.end(), [&](double x) { return x < 0 || x > alvo; }));
  std::vector<double> validos;
  std::copy_if(v.begin(), v.end(), std::back_inserter(validos), [](double x) { return x >= 0; });
  std::printf("%-36s mediana %8.1f  p90 %8.1f  pior %8.1f ms  (alvo %.0f ms; fora do alvo %d de %zu)\n", nome,
              FPercentil(validos, 0.5), FPercentil(validos, 0.9), FPercentil(validos, 1), alvo, acima, v.size());
}

// The whole number given as `nome`N (e.g. "--ciclos=5"), at least 1; `padrao` when absent.
inline int FArgumento(int argc, char** argv, const char* nome, int padrao) {
  size_t n = std::strlen(nome);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], nome, n) == 0) return std::max(1, std::atoi(argv[i] + n));
  return padrao;
}

// User + system CPU time of a process, in seconds; -1 when it is gone.
inline double FSegundosCpu(pid_t pid) {
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/stat");
  std::string texto;
  if (!std::getline(arquivo, texto)) return -1;
  // The fields after the command's closing parenthesis, the 3rd onward.
  std::istringstream campos(texto.substr(texto.rfind(')') + 2));
  std::string campo;
  unsigned long long usuario = 0, sistema = 0;
  for (int i = 3; i <= 15 && campos >> campo; ++i) {
    if (i == 14) usuario = std::stoull(campo);
    if (i == 15) sistema = std::stoull(campo);
  }
  return static_cast<double>(usuario + sistema) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
