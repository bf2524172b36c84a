// The first error logged with a stack in a process: what it costs when the
// debug information is still to be read (as before the service loaded it at
// start), and what it costs once the service start has loaded it on its own
// thread, as Sentrova now does. Each figure comes from fresh processes (the
// debug information is read once per process); medians and worst of a few
// runs. Run by hand: build/bin/PrimeiraPilhaBench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/Errors.h"
#include "common/Log.h"
#include "common/Objeto.h"
#include "platform/Pilha.h"
#include "tests/support/DiretorioTemporario.h"

namespace {
using Relogio = std::chrono::steady_clock;

class TSonda : public TObjeto {
public:
  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }
};

double FMs(Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] __attribute__((noinline)) void PFalhaSonda() { throw EErro("Erro ao conectar ao banco"); }

// One run in this process: "frio" logs the first error with nothing loaded;
// "preparado" loads the debug information on a thread of its own first (the
// service start) and then logs it. Prints "<prep ms> <first entry ms>".
int FExecuta(const std::string& modo) {
  TDiretorioTemporario dir;
  PConfiguraLog("Bench", dir.Caminho());
  double preparo = 0;
  if (modo == "preparado") {
    auto antes = Relogio::now();
    std::thread(PPreparaDescricaoPilha).join();
    preparo = FMs(Relogio::now() - antes);
  }
  TSonda sonda;
  double primeira = 0;
  try {
    PFalhaSonda();
  } catch (const EErro& e) {
    auto antes = Relogio::now();
    FLog().PAlertaExcecao(&sonda, e);
    primeira = FMs(Relogio::now() - antes);
  }
  PDestroiLog();
  std::printf("%.3f %.3f\n", preparo, primeira);
  return 0;
}

struct TMedidas {
  std::vector<double> preparo, primeira;
};

TMedidas FMede(const char* programa, const std::string& modo, int vezes) {
  TMedidas m;
  for (int i = 0; i < vezes; ++i) {
    std::string comando = std::string("'") + programa + "' " + modo;
    FILE* saida = popen(comando.c_str(), "r");
    double p = 0, f = 0;
    if (saida && std::fscanf(saida, "%lf %lf", &p, &f) == 2) {
      m.preparo.push_back(p);
      m.primeira.push_back(f);
    }
    if (saida) pclose(saida);
  }
  return m;
}

void PImprime(const char* nome, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  std::printf("  %-44s mediana %8.2f ms  pior %8.2f ms\n", nome, v[v.size() / 2], v.back());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "frio" || std::string(argv[1]) == "preparado"))
    return FExecuta(argv[1]);
  int vezes = argc == 2 ? std::atoi(argv[1]) : 7;
  TMedidas frio = FMede(argv[0], "frio", vezes);
  TMedidas preparado = FMede(argv[0], "preparado", vezes);
  std::printf("Primeira entrada de erro com pilha, %d processos cada:\n", vezes);
  PImprime("sem preparo (antes): primeira PAlertaExcecao", frio.primeira);
  PImprime("com preparo na partida: preparo (outra thread)", preparado.preparo);
  PImprime("com preparo na partida: primeira PAlertaExcecao", preparado.primeira);
  return 0;
}
