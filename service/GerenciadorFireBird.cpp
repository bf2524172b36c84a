#include "service/GerenciadorFireBird.h"

#include "common/IniFile.h"
#include "platform/Aplicacao.h"

namespace {
const char* const kArquivoConfiguracao = "Sentrova.ini";
const char* const kPrefixoInstancia = "FB_";

bool FSecaoDeInstancia(const std::string& secao) {
  return secao.size() >= 3 && FIgualSemCaixa(std::string_view(secao).substr(0, 3), kPrefixoInstancia);
}

// The value with the platform's directory separator at its end; an empty
// value becomes a lone separator. Only that separator counts as one.
std::string FComSeparadorFinal(std::string caminho) {
  if (caminho.empty() || caminho.back() != FSeparadorDiretorio()) caminho.push_back(FSeparadorDiretorio());
  return caminho;
}

// A record from the instance section `secao`; its status fields are initial.
std::unique_ptr<TInformacoesBanco> FCriaInformacoes(const TIniMemoria& ini, const std::string& secao) {
  auto registro = std::make_unique<TInformacoesBanco>();
  registro->ID = secao.substr(3);
  registro->Caminho = FComSeparadorFinal(ini.LeString(secao, "PATH", ""));
  registro->URL = ini.LeString(secao, "URL", "");
  registro->Porta = ini.LeString(secao, "PORT", "");
  registro->Usuario = FDecriptaString(ini.LeString(secao, "USER_NAME", ""));
  registro->Senha = FDecriptaString(ini.LeString(secao, "PASSWORD", ""));
  return registro;
}
}  // namespace

TDmGerenciadorFireBird::TDmGerenciadorFireBird(std::string DiretorioAplicacao)
    : DiretorioAplicacao_(std::move(DiretorioAplicacao)) {
  DataModuleCreate();
}

TDmGerenciadorFireBird::~TDmGerenciadorFireBird() { DataModuleDestroy(); }

void TDmGerenciadorFireBird::DataModuleCreate() {
  Informacoes_ = std::make_unique<TListaInformacoesBanco>();
}

void TDmGerenciadorFireBird::DataModuleDestroy() {
  if (!Informacoes_) return;
  PLimpaInformacoes();
  Informacoes_.reset();
}

std::string TDmGerenciadorFireBird::FArquivoConfiguracao() const {
  return DiretorioAplicacao_ + kArquivoConfiguracao;
}

void TDmGerenciadorFireBird::PLeIni() {
  // Loading raises before anything is replaced.
  TIniMemoria ini = TIniMemoria::FCarrega(FArquivoConfiguracao());
  AutoRecover_ = ini.LeString("CONFIG", "AUTORECOVER", "1") == "1";
  PortaManutencao_ = ini.LeString("CONFIG", "MANTAINANCEPORT", "4751");
  const std::vector<std::string>& secoes = ini.Secoes();
  PLimpaInformacoes();
  for (const std::string& secao : secoes) {
    if (!FSecaoDeInstancia(secao)) continue;
    std::unique_ptr<TInformacoesBanco> registro = FCriaInformacoes(ini, secao);
    std::string id = registro->ID;
    Informacoes_->Adiciona(std::move(id), std::move(registro));
  }
}

void TDmGerenciadorFireBird::PLimpaInformacoes() { Informacoes_->Limpa(); }

TInformacoesBanco* TDmGerenciadorFireBird::FBuscaInformacoes(std::string_view ID) const {
  return Informacoes_->FBusca(ID);
}
