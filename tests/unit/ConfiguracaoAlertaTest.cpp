// The alert command's settings and what a run of it gets: the [ALERT]
// section read and checked, the environment built from the event, the time
// in ISO 8601.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/Errors.h"
#include "service/ComandoAlerta.h"
#include "service/ConfiguracaoSupervisor.h"
#include "service/RespostasEstado.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/EventoExemplo.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A missing file section and an empty one both give the defaults: no command, 10 seconds and 60
// seconds. Section and key names ignore case, spaces around a number are tolerated, and quotes
// inside the command are kept as written. A cooldown of 0 is valid, and 86400 is the longest
// timeout accepted.
TEST(ConfiguracaoAlerta, ValoresLidosEPadroes) {
  TDiretorioTemporario dir;
  struct Caso {
    std::string ini;
    TConfiguracaoAlerta esperado;
  };
  const Caso casos[] = {
      {"", {"", seconds(10), seconds(60)}},
      {"[ALERT]\n", {"", seconds(10), seconds(60)}},
      {"[alert]\ncommand=/opt/avisa \"a b\" c\ntimeout=3\ncooldown=0\n", {"/opt/avisa \"a b\" c", seconds(3), seconds(0)}},
      {"[ALERT]\nCOMMAND=avisa\nTIMEOUT= 86400 \nCOOLDOWN=1\n", {"avisa", seconds(86400), seconds(1)}},
  };
  for (const Caso& c : casos) {
    dir.Escreve("Sentrova.ini", c.ini);
    EXPECT_EQ(TConfiguracaoSupervisor::FLe(dir / "Sentrova.ini").Alerta, c.esperado) << c.ini;
  }
}

TEST(ConfiguracaoAlerta, ValorInvalidoFalhaALeituraNomeandoSecaoEValor) {
  TDiretorioTemporario dir;
  // The edges sit next to accepted values: TIMEOUT refuses 0 and 86401, COOLDOWN refuses -1 but
  // not 0. A COMMAND of two quote characters is an error, although an empty one is not.
  const std::pair<std::string, std::string> casos[] = {
      {"TIMEOUT", "0"},    {"TIMEOUT", "-1"},   {"TIMEOUT", "abc"}, {"TIMEOUT", "1.5"},
      {"TIMEOUT", "86401"}, {"COOLDOWN", "-1"}, {"COOLDOWN", "1m"}, {"COOLDOWN", "99999999999"},
      {"COMMAND", "\"\""},
  };
  for (const auto& [chave, valor] : casos) {
    dir.Escreve("Sentrova.ini", "[ALERT]\n" + chave + "=" + valor + "\n");
    try {
      TConfiguracaoSupervisor::FLe(dir / "Sentrova.ini");
      ADD_FAILURE() << chave << "=" << valor << " accepted";
    } catch (const EErro& e) {
      EXPECT_THAT(e.what(), HasSubstr("seção \"ALERT\": " + chave + " \"" + valor + "\"")) << e.what();
    }
  }
}

TEST(AmbienteAlerta, EventoNoAmbienteSemCredenciaisNemVariaveisAntigas) {
  TEventoInstancia e = FEventoExemplo(TTipoEvento::Caiu, "Principal");
  e.Momento = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours(8) +
              std::chrono::minutes(45) + seconds(10) + milliseconds(123);
  // Names are compared whole and without regard to case: isc_user goes, ISC_PASSWORDX stays. The
  // inherited SENTROVA_PORT is dropped as well, so the command sees 3051 once and not a stale 9999
  // beside it. What survives keeps its order, ahead of the event's own variables.
  const std::vector<std::string> herdado = {"PATH=/usr/bin", "ISC_PASSWORD=Kq7-segredo", "isc_user=SYSDBA",
                                            "ISC_USER=SYSDBA", "SENTROVA_PORT=9999", "HOME=/h", "ISC_PASSWORDX=ok"};
  EXPECT_THAT(TComandoAlerta::FAmbiente(e, herdado),
              ElementsAre("PATH=/usr/bin", "HOME=/h", "ISC_PASSWORDX=ok", "SENTROVA_EVENT=down",
                          "SENTROVA_INSTANCE=Principal", "SENTROVA_ADDRESS=127.0.0.1", "SENTROVA_PORT=3051",
                          "SENTROVA_PID=4242", "SENTROVA_REASON=fora do ar",
                          "SENTROVA_TIME=2026-12-18T08:45:10.123Z"));
  // A Pid of 0 means no process: the variable is still set, but empty, so a script never reads 0
  // as a process number.
  e.Pid = 0;
  e.Tipo = TTipoEvento::Voltou;
  EXPECT_THAT(TComandoAlerta::FAmbiente(e, {}), IsSupersetOf({"SENTROVA_PID=", "SENTROVA_EVENT=back"}));
}

TEST(AmbienteAlerta, MomentoEmIso8601Utc) {
  using namespace std::chrono;
  EXPECT_EQ(FMomentoIso8601(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // Microseconds are cut off, not rounded. Rounding 999.999 ms up would carry through every field
  // into the next day.
  EXPECT_EQ(FMomentoIso8601(sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59) +
                            milliseconds(999) + microseconds(999)),
            "2024-02-29T23:59:59.999Z");
}

