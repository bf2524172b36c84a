// How soon the alert command starts after an event: from the listener
// being handed the event to the command's first instruction, a bash script
// whose first line writes the time ($EPOCHREALTIME, no process of its own).
// Each event is for another instance (no cooldown applies) and is handed
// over with the worker idle, as one change of state comes after another;
// a second series hands a burst of events at once, each measured from the
// burst to its own run (the queue's wait included). A small main, run by hand:
//
//   build/bin/ComandoAlertaBench [--repeticoes=N] [--rajada=N]
//
// Target: within 1 s of the event.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Medidas.h"
#include "common/Log.h"
#include "service/ComandoAlerta.h"
#include "tests/support/DiretorioTemporario.h"

namespace {

double FSegundosAgora() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEventoInstancia FEvento(const std::string& id) {
  TEventoInstancia e;
  e.Tipo = TTipoEvento::Caiu;
  e.ID = id;
  e.Endereco = "127.0.0.1";
  e.Porta = "3051";
  e.Motivo = "fora do ar";
  return e;
}

// Milliseconds from `evento` (seconds since the epoch) to the time the run
// for `id` wrote; -1 when it wrote none.
double FAtraso(const TDiretorioTemporario& dir, const std::string& id, double evento) {
  const std::string texto = dir.Le("t." + id);
  if (texto.empty()) return -1;
  return (std::strtod(texto.c_str(), nullptr) - evento) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeticoes = FArgumento(argc, argv, "--repeticoes=", 200);
  const int rajada = FArgumento(argc, argv, "--rajada=", 20);
  TDiretorioTemporario dir;
  PConfiguraLog("ComandoAlertaBench", dir.Caminho());
  dir.Escreve("alerta", "#!/bin/bash\necho \"$EPOCHREALTIME\" > '" + dir.Caminho() + "t.'\"$SENTROVA_INSTANCE\"\n");
  chmod((dir / "alerta").c_str(), 0755);
  {
    TComandoAlerta alerta({dir / "alerta", std::chrono::seconds(10), std::chrono::seconds(0)}, dir.Caminho());
    std::vector<double> isolados;
    for (int i = 0; i < repeticoes; ++i) {
      const std::string id = "I" + std::to_string(i);
      const double evento = FSegundosAgora();
      alerta.PEvento(FEvento(id));
      alerta.FAguardaOcioso(std::chrono::seconds(30));
      isolados.push_back(FAtraso(dir, id, evento));
    }
    std::vector<double> emRajada;
    for (int r = 0; r < std::max(1, repeticoes / rajada); ++r) {
      const double evento = FSegundosAgora();
      for (int i = 0; i < rajada; ++i) alerta.PEvento(FEvento("R" + std::to_string(r) + "_" + std::to_string(i)));
      alerta.FAguardaOcioso(std::chrono::seconds(60));
      for (int i = 0; i < rajada; ++i)
        emRajada.push_back(FAtraso(dir, "R" + std::to_string(r) + "_" + std::to_string(i), evento));
    }
    std::printf("evento -> primeira instrucao do comando de alerta (%d repeticoes; rajadas de %d)\n", repeticoes,
                rajada);
    PLinha("um evento por vez", isolados, 1000);
    PLinha("rajada (fila incluida)", emRajada, 1000);
  }
  PDestroiLog();
  return 0;
}
