// The status line that the service manager shows.
#include <gtest/gtest.h>

#include "service/ResumoInstancias.h"

// Runs FTextoResumo over a table: 1 of 1 takes the singular, totals of 0, 2 and 4 the plural, and
// disabled instances show their total alone.
TEST(ResumoInstancias, TextoDizQuantasRespondemDeQuantas) {
  struct Caso {
    TResumoInstancias resumo;
    const char* texto;
  };
  const Caso casos[] = {
      {{true, 3, 4}, "3 de 4 instâncias respondem"},
      {{true, 0, 2}, "0 de 2 instâncias respondem"},
      {{true, 1, 1}, "1 de 1 instância responde"},
      {{true, 0, 0}, "0 de 0 instâncias respondem"},
      {{false, 0, 4}, "Instâncias desabilitadas (4)"},
  };
  for (const Caso& c : casos) EXPECT_EQ(FTextoResumo(c.resumo), c.texto);
}
