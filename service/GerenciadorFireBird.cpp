#include "service/GerenciadorFireBird.h"

#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/Aplicacao.h"
#include "platform/Processo.h"
#include "platform/Servico.h"

namespace {
const char* const kArquivoConfiguracao = "Sentrova.ini";
const char* const kPrefixoInstancia = "FB_";
const int kTicksCarencia = 60;
const int kTentativasPadrao = 10;
const auto kIntervaloVerificacao = std::chrono::milliseconds(1000);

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
std::unique_ptr<TInformacoesBanco> FCriaInformacoes(const TIniMemoria& ini, const std::string& secao,
                                                    const std::string& chave) {
  auto registro = std::make_unique<TInformacoesBanco>();
  registro->ID = secao.substr(3);
  registro->Caminho = FComSeparadorFinal(ini.LeString(secao, "PATH", ""));
  registro->URL = ini.LeString(secao, "URL", "");
  registro->Porta = ini.LeString(secao, "PORT", "");
  registro->Usuario = FDecriptaString(ini.LeString(secao, "USER_NAME", ""), chave);
  registro->Senha = FDecriptaString(ini.LeString(secao, "PASSWORD", ""), chave);
  return registro;
}
}  // namespace

TDmGerenciadorFireBird::TDmGerenciadorFireBird(std::string DiretorioAplicacao)
    : DiretorioAplicacao_(std::move(DiretorioAplicacao)),
      tmrVerifica_(std::make_unique<TTemporizador>(kIntervaloVerificacao, [this] { tmrVerificaTimer(); })),
      // Loads the client library: without it the supervisor cannot be made.
      Server(std::make_unique<TConexaoServicos>()) {
  DataModuleCreate();
}

TDmGerenciadorFireBird::~TDmGerenciadorFireBird() {
  try {
    DataModuleDestroy();
  } catch (const std::exception& e) {
    TAplicacaoServico::PTrataErro(e);
  }
}

void TDmGerenciadorFireBird::DataModuleCreate() {
  Informacoes_ = std::make_unique<TListaInformacoesBanco>();
}

void TDmGerenciadorFireBird::DataModuleDestroy() {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  // Every instance is stopped, also when it was disabled before.
  PFinalizaBancos();
  PLimpaInformacoes();
  Informacoes_.reset();
}

std::string TDmGerenciadorFireBird::FArquivoConfiguracao() const {
  return DiretorioAplicacao_ + kArquivoConfiguracao;
}

void TDmGerenciadorFireBird::PLeIni() {
  // Loading raises before anything is replaced.
  TIniMemoria ini = TIniMemoria::FCarrega(FArquivoConfiguracao());
  const std::string chave = FTextoChaveConfigurado(ini);  // raises before anything is replaced too
  const std::chrono::seconds prazo = FConvertePrazo(ini.LeString("CONFIG", "PROBETIMEOUT", "3"));  // and so
  Server->SetPrazo(prazo);
  AutoRecover_ = ini.LeString("CONFIG", "AUTORECOVER", "1") == "1";
  PortaManutencao_ = ini.LeString("CONFIG", "MANTAINANCEPORT", "4751");
  const std::vector<std::string>& secoes = ini.Secoes();
  PLimpaInformacoes();
  for (const std::string& secao : secoes) {
    if (!FSecaoDeInstancia(secao)) continue;
    std::unique_ptr<TInformacoesBanco> registro = FCriaInformacoes(ini, secao, chave);
    std::string id = registro->ID;
    Informacoes_->Adiciona(std::move(id), std::move(registro));
  }
}

void TDmGerenciadorFireBird::PLimpaInformacoes() { Informacoes_->Limpa(); }

TInformacoesBanco* TDmGerenciadorFireBird::FBuscaInformacoes(std::string_view ID) const {
  return Informacoes_->FBusca(ID);
}

TInformacoesBanco& TDmGerenciadorFireBird::FInformacoesObrigatorias(const std::string& ID) const {
  TInformacoesBanco* registro = FBuscaInformacoes(ID);
  if (registro == nullptr)
    throw EErro("Não foram encontradas as informações do banco \"" + ID + "\"");
  return *registro;
}

void TDmGerenciadorFireBird::PInicializa() {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  PLeIni();
  PInicializaBancos();
  ContagemCarencia_ = kTicksCarencia;
  tmrVerifica_->SetAtivo(true);
}

void TDmGerenciadorFireBird::PInicializaBancos() {
  const int total = Informacoes_->Count();
  for (int i = 0; i < total; ++i) PInicializaBanco((*Informacoes_)[i].ID);
  BancosInicializados_ = true;
}

void TDmGerenciadorFireBird::PInicializaBanco(const std::string& ID) {
  TInformacoesBanco& registro = FInformacoesObrigatorias(ID);
  // Whether the server already runs is not examined.
  std::string linha = "\"" + registro.Caminho + "bin" + FSeparadorDiretorio() + "fbserver\" -a -p " + registro.Porta;
  PProgramRunWait(linha, registro.Caminho, false);
}

void TDmGerenciadorFireBird::PFinalizaBancos() {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  const int total = Informacoes_->Count();
  for (int i = 0; i < total; ++i) PFinalizaBanco((*Informacoes_)[i].ID);
  BancosInicializados_ = false;
}

void TDmGerenciadorFireBird::PFinalizaBanco(const std::string& ID) {
  TInformacoesBanco& registro = FInformacoesObrigatorias(ID);
  std::string semSenha = "\"" + DiretorioAplicacao_ + "Parvex\" " + registro.URL + "/" + registro.Porta + " " +
                         registro.Usuario + " ";
  FLog().PDebug(this, semSenha + "****");
  // Neither awaited nor examined: a stop is not tried again.
  PProgramRunWait(semSenha + registro.Senha, DiretorioAplicacao_, false);
}

bool TDmGerenciadorFireBird::PProgramRunWait(const std::string& LinhaComando, const std::string& Diretorio,
                                             bool Espera) {
  return FIniciaProcesso(LinhaComando, Diretorio, Espera);
}

void TDmGerenciadorFireBird::tmrVerificaTimer() {
  if (ContagemCarencia_ > 0) {
    --ContagemCarencia_;
    return;
  }
  if (!BancosInicializados_ || !AutoRecover_) return;
  // Passes never overlap, and the next tick comes a full interval after
  // this pass ends, also when it raised.
  tmrVerifica_->SetAtivo(false);
  try {
    std::lock_guard<std::recursive_mutex> trava(Trava_);
    PVerificaBancos();
  } catch (...) {
    tmrVerifica_->SetAtivo(true);
    throw;
  }
  tmrVerifica_->SetAtivo(true);
}

void TDmGerenciadorFireBird::PVerificaBancos() {
  const int total = Informacoes_->Count();
  for (int i = 0; i < total; ++i) PVerificaBanco((*Informacoes_)[i].ID);
}

void TDmGerenciadorFireBird::PVerificaBanco(const std::string& ID) {
  TInformacoesBanco& registro = FInformacoesObrigatorias(ID);
  if (!FBancoAtivo(registro, 0)) PInicializaBanco(ID);
}

void TDmGerenciadorFireBird::PConectaServidor(TInformacoesBanco& Registro) {
  Server->Desconecta();
  Server->SetUsuario(Registro.Usuario);
  Server->SetSenha(Registro.Senha);
  Server->SetServidor(Registro.URL + "/" + Registro.Porta);
  Server->Conecta();
}

TResultadoSonda TDmGerenciadorFireBird::FSondaBanco(TInformacoesBanco& Registro, int Tentativas) {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  Server->Desconecta();
  TResultadoSonda resultado = TResultadoSonda::ForaDoAr;
  int restantes = Tentativas == 0 ? kTentativasPadrao : Tentativas;
  while (!Server->Conectado() && restantes > 0) {
    try {
      PConectaServidor(Registro);
    } catch (const std::exception& e) {
      FLog().PAlerta(this, "Erro ao conectar ao banco");
      FLog().PAlertaExcecao(this, e);
      --restantes;
      // A refusal is the server's answer, and a server that did not answer
      // within the deadline will not answer the next attempt either.
      if (auto* erro = dynamic_cast<const EErroFirebird*>(&e)) {
        if (erro->TemCodigo(CodigosFirebird::LoginRecusado)) return TResultadoSonda::Recusado;
        if (erro->SemResposta()) return TResultadoSonda::SemResposta;
      }
    }
  }
  if (Server->Conectado()) resultado = TResultadoSonda::Ativo;
  Server->Desconecta();
  return resultado;
}

bool TDmGerenciadorFireBird::FBancoAtivo(TInformacoesBanco& Registro, int Tentativas) {
  return FSondaBanco(Registro, Tentativas) == TResultadoSonda::Ativo;
}

TInformacoesBancoArray TDmGerenciadorFireBird::FDadosCampos() {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  const int total = Informacoes_->Count();
  TInformacoesBancoArray resultado(static_cast<size_t>(total));
  for (int i = 0; i < total; ++i) {
    // Each entry through its own record, also when IDs repeat.
    TInformacoesBanco& registro = *(*Informacoes_)[i].Registro;
    PColetaStatus(registro);
    resultado[static_cast<size_t>(i)] = &registro;
  }
  return resultado;
}

void TDmGerenciadorFireBird::PColetaStatus(TInformacoesBanco& Registro) {
  Registro.Ativo = FBancoAtivo(Registro, 1);
  if (!Registro.Ativo) {
    // The version of the last successful probe stays.
    Registro.NumConexoes = 0;
    Registro.NumBancos = 0;
    Registro.ClearBancos();
    return;
  }
  // The connection stays attached to this instance afterwards; every later
  // use of it begins by detaching.
  PConectaServidor(Registro);
  Server->BuscaInformacoes();
  Registro.VersaoServidor = Server->VersaoServidor();
  Registro.NumConexoes = Server->NumConexoes();
  Registro.NumBancos = Server->NumBancos();
  Registro.ClearBancos();
  const std::vector<std::string>& bancos = Server->Bancos();
  for (int j = 0; j < Registro.NumBancos; ++j)
    Registro.AdicionaBanco(static_cast<size_t>(j) < bancos.size() ? bancos[static_cast<size_t>(j)] : std::string());
}
