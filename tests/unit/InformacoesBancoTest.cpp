/*
 * Checks a record that holds connection data and an ordered list of databases, and the named list
 * that owns such records. Databases are added at the end and reached by position, while records
 * are looked up by name.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/Errors.h"
#include "service/InformacoesBanco.h"

namespace {

TEST(InformacoesBanco, CriadoComStatusInicialESemBancos) {
  TInformacoesBanco r;
  EXPECT_FALSE(r.Ativo);
  EXPECT_EQ(r.VersaoServidor, "");
  EXPECT_EQ(r.NumConexoes, 0);
  EXPECT_EQ(r.NumBancos, 0);
  EXPECT_EQ(r.GetBancosCount(), 0);
  EXPECT_EQ(r.ID + r.Caminho + r.URL + r.Porta + r.Usuario + r.Senha, "");
}

TEST(InformacoesBanco, BancosNaOrdemEmQueForamAdicionados) {
  TInformacoesBanco r;
  r.AdicionaBanco("/dados/a.fdb");
  r.AdicionaBanco("");
  r.AdicionaBanco("/dados/a.fdb");
  ASSERT_EQ(r.GetBancosCount(), 3);
  EXPECT_EQ(r.GetBancos(0), "/dados/a.fdb");
  EXPECT_EQ(r.GetBancos(1), "");
  // Comparing addresses, not text, shows that both getters lead to the same string, so the write
  // through GetDadosBancos(1) below is seen by GetBancos(1).
  EXPECT_EQ(&r.GetDadosBancos(2).Nome, &r.GetBancos(2));
  r.GetDadosBancos(1).Nome = "b.fdb";
  EXPECT_EQ(r.GetBancos(1), "b.fdb");

  r.ClearBancos();
  EXPECT_EQ(r.GetBancosCount(), 0);
  r.AdicionaBanco("c.fdb");
  EXPECT_EQ(r.GetBancos(0), "c.fdb");
}

TEST(InformacoesBanco, IndiceForaDosLimitesLevanta) {
  TInformacoesBanco r;
  r.AdicionaBanco("a.fdb");
  r.AdicionaBanco("b.fdb");
  // Two entries make 0 and 1 the valid positions, so 2 is the first past the end. The two extremes
  // of int catch a check that narrows or wraps.
  for (int indice : {-1, 2, 3, -2147483647 - 1, 2147483647}) {
    EXPECT_THROW(r.GetBancos(indice), EErro) << indice;
    EXPECT_THROW(r.GetDadosBancos(indice), EErro) << indice;
  }
  r.ClearBancos();
  EXPECT_THROW(r.GetBancos(0), EErro);
}

TEST(ListaInformacoesBanco, MantemRepetidosEBuscaOPrimeiroSemCaixa) {
  TListaInformacoesBanco lista;
  auto a = std::make_unique<TInformacoesBanco>();
  auto b = std::make_unique<TInformacoesBanco>();
  auto c = std::make_unique<TInformacoesBanco>();
  // Taken before the moves below, which leave the unique_ptrs null.
  TInformacoesBanco* pa = a.get();
  TInformacoesBanco* pb = b.get();
  TInformacoesBanco* pc = c.get();
  lista.Adiciona("Main", std::move(a));
  lista.Adiciona("MAIN", std::move(b));
  lista.Adiciona("", std::move(c));
  EXPECT_EQ(lista.Count(), 3);
  EXPECT_EQ(lista.FBusca("main"), pa);
  EXPECT_EQ(lista.FBusca("MAIN"), pa);
  EXPECT_EQ(lista.FBusca(""), pc);
  // A prefix is no match: the whole name has to agree.
  EXPECT_EQ(lista.FBusca("Mai"), nullptr);
  std::vector<TInformacoesBanco*> ordem;
  for (const auto& entrada : lista) ordem.push_back(entrada.Registro.get());
  EXPECT_EQ(ordem, (std::vector<TInformacoesBanco*>{pa, pb, pc}));

  lista.Limpa();
  EXPECT_TRUE(lista.Vazia());
  EXPECT_EQ(lista.FBusca("Main"), nullptr);
}

}  // namespace
