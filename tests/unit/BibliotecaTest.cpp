/*
 * Checks that a library or routine that cannot be found gives a null result and an error text
 * naming it.
 */
#include <gtest/gtest.h>

#include "platform/Biblioteca.h"

TEST(Biblioteca, BibliotecaInexistenteDizPorque) {
  std::string erro;
  auto biblioteca = TBiblioteca::FCarrega("libnao-existe-sentrova.so.9", erro);
  EXPECT_EQ(biblioteca, nullptr);
  EXPECT_NE(erro.find("libnao-existe-sentrova.so.9"), std::string::npos) << erro;
}

TEST(Biblioteca, AchaRotinasDaBibliotecaCliente) {
  std::string erro;
  // Needs the Firebird client library on the machine; without it the test fails and is not
  // skipped.
  auto biblioteca = TBiblioteca::FCarrega(FNomeBibliotecaClienteFirebird(), erro);
  ASSERT_NE(biblioteca, nullptr) << erro;
  EXPECT_NE(biblioteca->FRotina("isc_service_attach", erro), nullptr) << erro;
  EXPECT_EQ(biblioteca->FRotina("rotina_que_nao_existe", erro), nullptr);
  EXPECT_NE(erro.find("rotina_que_nao_existe"), std::string::npos) << erro;
}
