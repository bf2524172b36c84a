// How the failures of one instance's probes are logged, driven with the
// test's clock: the first of a kind in full, the repeats summed up.
#include <gtest/gtest.h>

#include <string>

#include "service/ResumoFalhas.h"

using namespace std::chrono_literals;

namespace {
const TResumoFalhas::Momento t0 = std::chrono::system_clock::from_time_t(1800000000);
}

// A streak: the first failure in full, the repeats counted and summed up
// once at its end, naming how many, since when and the error.
TEST(ResumoFalhas, RepeticoesSaoSomadasNoFim) {
  TResumoFalhas resumo(600s);
  TResumoFalhas::TAcao a = resumo.FFalha("Connection refused", t0);
  EXPECT_TRUE(a.Completa);
  EXPECT_FALSE(a.Resumo);
  for (int i = 1; i <= 57; ++i) {
    a = resumo.FFalha("Connection refused", t0 + std::chrono::seconds(i));
    EXPECT_FALSE(a.Completa) << i;
    EXPECT_FALSE(a.Resumo) << i;
  }
  EXPECT_EQ(resumo.Repeticoes(), 57u);
  std::optional<std::string> fim = resumo.FFim(t0 + 60s);
  ASSERT_TRUE(fim);
  EXPECT_EQ(*fim, "A mesma falha se repetiu 57 vezes desde " + FTextoMomento(t0 + 1s) + ": Connection refused");
  // A success with nothing repeated says nothing; a failure after it is new.
  EXPECT_FALSE(resumo.FFim(t0 + 61s));
  EXPECT_TRUE(resumo.FFalha("Connection refused", t0 + 62s).Completa);
}

// A failure of another kind ends the streak: the summing-up comes first,
// then the new failure in full. One repeat reads "1 vez"; the error's line
// breaks become blanks.
TEST(ResumoFalhas, OutraFalhaEmCheioDepoisDoResumo) {
  TResumoFalhas resumo(600s);
  EXPECT_TRUE(resumo.FFalha("sem resposta\n-em 3 s", t0).Completa);
  EXPECT_FALSE(resumo.FFalha("sem resposta\n-em 3 s", t0 + 1s).Completa);
  TResumoFalhas::TAcao a = resumo.FFalha("login recusado", t0 + 2s);
  EXPECT_TRUE(a.Completa);
  ASSERT_TRUE(a.Resumo);
  EXPECT_EQ(*a.Resumo, "A mesma falha se repetiu 1 vez desde " + FTextoMomento(t0 + 1s) + ": sem resposta -em 3 s");
  // The new kind, then the old one again: each in full, nothing to sum up.
  a = resumo.FFalha("sem resposta\n-em 3 s", t0 + 3s);
  EXPECT_TRUE(a.Completa);
  EXPECT_FALSE(a.Resumo);
}

// A streak that lasts is summed up once per period meanwhile, each time
// with the repeats since the last summing-up.
TEST(ResumoFalhas, SequenciaLongaESomadaACadaPeriodo) {
  TResumoFalhas resumo(600s);
  EXPECT_TRUE(resumo.FFalha("x", t0).Completa);
  std::vector<std::string> resumos;
  for (int s = 1; s <= 1800; ++s)
    if (auto r = resumo.FFalha("x", t0 + std::chrono::seconds(s)).Resumo) resumos.push_back(*r);
  ASSERT_EQ(resumos.size(), 3u);
  EXPECT_EQ(resumos[0], "A mesma falha se repetiu 600 vezes desde " + FTextoMomento(t0 + 1s) + ": x");
  EXPECT_EQ(resumos[1], "A mesma falha se repetiu 600 vezes desde " + FTextoMomento(t0 + 601s) + ": x");
  EXPECT_EQ(resumos[2], "A mesma falha se repetiu 600 vezes desde " + FTextoMomento(t0 + 1201s) + ": x");
  EXPECT_FALSE(resumo.FFim(t0 + 1800s));
}
