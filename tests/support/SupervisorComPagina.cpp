/*
 * Runs the supervisor and its status page on a fresh log and a generated Sentrova.ini; Inicia is
 * called once SetUp has directed the log to the test's directory.
 */
#include "tests/support/SupervisorComPagina.h"

#include "common/Log.h"

void SupervisorComPagina::SetUp() { PConfiguraLog("Teste", app_.Caminho()); }

void SupervisorComPagina::TearDown() {
  // The page was started on the supervisor, so it goes first.
  web_.reset();
  gerenciador_.reset();
  PDestroiLog();
}

void SupervisorComPagina::Inicia(const std::string& config, const std::string& instancias) {
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\n" + config + "MANTAINANCEPORT=" + reservada_.Texto() + "\r\n" + instancias);
  gerenciador_ = std::make_unique<TDmGerenciadorFireBird>(app_.Caminho());
  gerenciador_->PInicializa();
  web_ = std::make_unique<TDmGerenciadorWeb>();
  web_->PInicializa(*gerenciador_);
}

std::vector<TEntradaLog> SupervisorComPagina::Entradas() const {
  return FLeEntradasLog(FLeArquivo(FLog().NomeArquivo()));
}
