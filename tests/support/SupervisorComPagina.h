// A fixture for tests of the supervisor and its status page run in the
// test's own process: an application directory of the test, with this
// process's log ("Teste") written there, and the page on a free port.
//
//   class MinhaPagina : public SupervisorComPagina {};
//   TEST_F(MinhaPagina, ...) { Inicia("AUTORECOVER=0\r\n", FSecaoInstancia("A", fb)); ... web_->PortaLocal() ... }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"

class SupervisorComPagina : public ::testing::Test {
protected:
  void SetUp() override;
  // The modules write to the log as they go: they end before it.
  void TearDown() override;

  // Writes Sentrova.ini with the [CONFIG] lines `config` (each ending in
  // CR LF), the page on the reserved port, and the instance sections
  // `instancias`; then enables the supervisor and starts the page.
  void Inicia(const std::string& config, const std::string& instancias);
  // The entries of this process's log so far.
  std::vector<TEntradaLog> Entradas() const;

  TDiretorioTemporario app_;
  TPortaReservada reservada_;
  std::unique_ptr<TDmGerenciadorFireBird> gerenciador_;
  std::unique_ptr<TDmGerenciadorWeb> web_;
};
