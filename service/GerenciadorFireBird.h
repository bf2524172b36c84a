// The supervisor of the Firebird instances.
//
// It reads Sentrova.ini (in the application directory) into its settings and
// its registry of instances, and owns the registry and every record in it.
// The registry, the records and the settings are used with the supervisor's
// lock held.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/FuncKelo.h"
#include "common/Objeto.h"
#include "service/InformacoesBanco.h"

class TDmGerenciadorFireBird : public TObjeto {
public:
  // `DiretorioAplicacao` (with a trailing separator) is where Sentrova.ini
  // lies. The registry starts empty; the settings hold false and "" until
  // the first PLeIni.
  explicit TDmGerenciadorFireBird(std::string DiretorioAplicacao = FCaminhoAplicacao());
  ~TDmGerenciadorFireBird() override;
  TDmGerenciadorFireBird(const TDmGerenciadorFireBird&) = delete;
  TDmGerenciadorFireBird& operator=(const TDmGerenciadorFireBird&) = delete;

  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }

  // Reads the configuration file and replaces AutoRecover, PortaManutencao
  // and every record of the registry. A missing file reads as empty. A file
  // that exists but cannot be read raises EErroArquivo and changes nothing.
  void PLeIni();
  // Destroys every record of the registry and empties it.
  void PLimpaInformacoes();
  // The first record whose ID equals `ID` without regard to case, or null.
  TInformacoesBanco* FBuscaInformacoes(std::string_view ID) const;

  // The watchdog switch: CONFIG / AUTORECOVER is exactly "1" (default "1").
  bool AutoRecover() const { return AutoRecover_; }
  // The status page's port as text: CONFIG / MANTAINANCEPORT (default "4751").
  const std::string& PortaManutencao() const { return PortaManutencao_; }
  // The registry, in the order of the instance sections in the file.
  TListaInformacoesBanco& Informacoes() { return *Informacoes_; }
  const TListaInformacoesBanco& Informacoes() const { return *Informacoes_; }
  // Full path of Sentrova.ini.
  std::string FArquivoConfiguracao() const;

private:
  // Creation and destruction hooks: the parts of the module are made in
  // DataModuleCreate and destroyed in DataModuleDestroy, in reverse order.
  void DataModuleCreate();
  void DataModuleDestroy();

  std::string DiretorioAplicacao_;
  std::unique_ptr<TListaInformacoesBanco> Informacoes_;
  bool AutoRecover_ = false;
  std::string PortaManutencao_;
};
