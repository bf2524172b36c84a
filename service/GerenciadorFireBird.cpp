#include "service/GerenciadorFireBird.h"

#include <limits>

#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/Aplicacao.h"
#include "platform/Processo.h"
#include "platform/Servico.h"
#include "platform/TravaUnica.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {
const char* const kArquivoConfiguracao = "Sentrova.ini";
const char* const kPrefixoInstancia = "FB_";
const int kTicksCarencia = 60;
const int kTentativasPadrao = 10;
const auto kIntervaloVerificacao = std::chrono::milliseconds(1000);
const auto kLimiteParadaPadrao = std::chrono::seconds(20);
// After SIGTERM, how long a server gets before SIGKILL.
const auto kLimiteTermino = std::chrono::seconds(5);
// How long an ended (SIGKILL) process gets to be gone.
const auto kLimiteMorte = std::chrono::seconds(5);

bool FSoDigitos(const std::string& texto) {
  return !texto.empty() && std::all_of(texto.begin(), texto.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A whole number from `minimo` to `maximo`, written with digits only.
bool FNumeroEntre(const std::string& texto, long minimo, long maximo) {
  if (!FSoDigitos(texto)) return false;
  size_t inicio = texto.find_first_not_of('0');
  if (inicio == std::string::npos) return minimo <= 0;
  if (texto.size() - inicio > 9) return false;
  long valor = std::stol(texto.substr(inicio));
  return valor >= minimo && valor <= maximo;
}

// A host name or address with no blank, control character or quote: one
// argument of every command line it goes into.
bool FUrlValida(const std::string& url) {
  return !url.empty() && std::none_of(url.begin(), url.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7F || c == '"' || c == '\'';
  });
}

[[noreturn]] void PRecusa(const std::string& secao, const std::string& chave, const std::string& valor,
                          const std::string& motivo) {
  throw EErro("Configuração inválida na seção \"" + secao + "\": " + chave + " \"" + valor + "\" " + motivo);
}

// Refuses the values of an instance section that could start or stop the
// wrong server, or put more than one argument on a command line.
void PValidaInstancia(const TIniMemoria& ini, const std::string& secao) {
  std::string porta = ini.LeString(secao, "PORT", "");
  if (!FNumeroEntre(porta, 1, 65535)) PRecusa(secao, "PORT", porta, "não é um número inteiro de 1 a 65535");
  std::string url = ini.LeString(secao, "URL", "");
  if (!FUrlValida(url)) PRecusa(secao, "URL", url, "está vazia ou tem brancos ou aspas");
  std::string caminho = ini.LeString(secao, "PATH", "");
  if (caminho.find('"') != std::string::npos) PRecusa(secao, "PATH", caminho, "tem aspas");
}

std::string FMinusculas(std::string texto) {
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return texto;
}

bool FSecaoDeInstancia(const std::string& secao) {
  return secao.size() >= 3 && FIgualSemCaixa(std::string_view(secao).substr(0, 3), kPrefixoInstancia);
}

// The value with the platform's directory separator at its end; an empty
// value becomes a lone separator. Only that separator counts as one.
std::string FComSeparadorFinal(std::string caminho) {
  if (caminho.empty() || caminho.back() != FSeparadorDiretorio()) caminho.push_back(FSeparadorDiretorio());
  return caminho;
}

// A positive whole number written in decimal digits; raises EErroConversao
// quoting the text otherwise.
int FInteiroPositivo(const std::string& texto) {
  int valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9' || valor > (std::numeric_limits<int>::max() - (c - '0')) / 10) {
      valor = 0;
      break;
    }
    valor = valor * 10 + (c - '0');
  }
  if (valor < 1) throw EErroConversao("'" + texto + "' não é um número inteiro positivo");
  return valor;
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
  Avisos_ = std::make_shared<TDestinoAvisos>();
  Avisos_->Dono = this;
  if (TLacoMensagens* laco = TLacoMensagens::FAtual()) Postador_ = laco->Endereco();
  DataModuleCreate();
}

TDmGerenciadorFireBird::~TDmGerenciadorFireBird() {
  // Ends announced from now on find no supervisor.
  Avisos_->Dono = nullptr;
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
  // Every instance is stopped, also when it was disabled before, and every
  // server started is gone before the supervisor is.
  PFinalizaBancos();
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  PLimpaInformacoes();
  Informacoes_.reset();
}

std::string TDmGerenciadorFireBird::FArquivoConfiguracao() const {
  return DiretorioAplicacao_ + kArquivoConfiguracao;
}

void TDmGerenciadorFireBird::PLeIni() { PAplicaConfiguracao(FLeConfiguracao()); }

TDmGerenciadorFireBird::TConfiguracao TDmGerenciadorFireBird::FLeConfiguracao() const {
  // Loading and every check raise before anything is replaced.
  TIniMemoria ini = TIniMemoria::FCarrega(FArquivoConfiguracao());
  const std::string chave = FTextoChaveConfigurado(ini);
  TConfiguracao configuracao;
  configuracao.PrazoSonda = FConvertePrazo(ini.LeString("CONFIG", "PROBETIMEOUT", "3"));
  configuracao.MaxConexoes = FInteiroPositivo(ini.LeString("CONFIG", "MAXCONNECTIONS", "64"));
  configuracao.AutoRecover = ini.LeString("CONFIG", "AUTORECOVER", "1") == "1";
  configuracao.PortaManutencao = ini.LeString("CONFIG", "MANTAINANCEPORT", "4751");
  configuracao.EnderecoManutencao = ini.LeString("CONFIG", "MANTAINANCEBIND", "0.0.0.0");
  const std::string padrao = std::to_string(kLimiteParadaPadrao.count());
  std::string limite = ini.LeString("CONFIG", "STOPTIMEOUT", padrao);
  if (!FNumeroEntre(limite, 1, 86400))
    PRecusa("CONFIG", "STOPTIMEOUT", limite, "não é um número inteiro positivo de segundos");
  configuracao.LimiteParada = std::chrono::seconds(std::stol(limite));
  for (const std::string& secao : ini.Secoes()) {
    if (!FSecaoDeInstancia(secao)) continue;
    PValidaInstancia(ini, secao);
    std::unique_ptr<TInformacoesBanco> registro = FCriaInformacoes(ini, secao, chave);
    std::string id = registro->ID;
    configuracao.Registros.emplace_back(std::move(id), std::move(registro));
  }
  return configuracao;
}

void TDmGerenciadorFireBird::PAplicaConfiguracao(TConfiguracao Configuracao) {
  Server->SetPrazo(Configuracao.PrazoSonda);
  AutoRecover_ = Configuracao.AutoRecover;
  PortaManutencao_ = std::move(Configuracao.PortaManutencao);
  EnderecoManutencao_ = std::move(Configuracao.EnderecoManutencao);
  MaxConexoes_ = Configuracao.MaxConexoes;
  LimiteParada_ = Configuracao.LimiteParada;
  PLimpaInformacoes();
  for (auto& [id, registro] : Configuracao.Registros) Informacoes_->Adiciona(std::move(id), std::move(registro));
}

// The application directory's lock is taken once and kept; the instances'
// locks are taken for the configuration about to be enabled (those already
// held are kept, those no longer needed released). Raises, changing
// nothing, when another running copy holds any of them.
void TDmGerenciadorFireBird::PAdquireTravas(const TConfiguracao& Configuracao) {
  // A lock not held yet, taken now; raises when another copy holds it.
  auto fAdquire = [](const std::string& nome, const std::string& descricao) {
    std::unique_ptr<TTravaUnica> trava;
    std::string erro;
    switch (TTravaUnica::FAdquire(nome, trava, erro)) {
      case TTravaUnica::TResultado::Adquirida:
        return trava;
      case TTravaUnica::TResultado::Ocupada:
        throw EErro(descricao + " já é supervisionado por outro Sentrova em execução.");
      case TTravaUnica::TResultado::Falhou:
        break;
    }
    throw EErro("Não foi possível obter a trava de " + descricao + ": " + erro);
  };
  auto fMantida = [this](const std::string& nome) {
    return std::any_of(TravasInstancias_.begin(), TravasInstancias_.end(),
                       [&](const std::unique_ptr<TTravaUnica>& t) { return t->Nome() == nome; });
  };

  // Everything is taken before anything held is given up: a failure
  // releases only what this call took.
  std::unique_ptr<TTravaUnica> aplicacao;
  if (!TravaAplicacao_)
    aplicacao = fAdquire("diretorio:" + FChaveDiretorio(DiretorioAplicacao_),
                         "O diretório \"" + DiretorioAplicacao_ + "\"");
  std::vector<std::unique_ptr<TTravaUnica>> novas;
  std::set<std::string> nomes;
  for (const auto& [id, registro] : Configuracao.Registros) {
    const std::pair<std::string, std::string> travas[] = {
        {"caminho:" + FChaveDiretorio(registro->Caminho),
         "O PATH \"" + registro->Caminho + "\" da instância \"" + id + "\""},
        {"servidor:" + FMinusculas(registro->URL) + ":" + std::to_string(std::stol(registro->Porta)),
         "O servidor \"" + registro->URL + "/" + registro->Porta + "\" da instância \"" + id + "\""}};
    for (const auto& [nome, descricao] : travas)
      if (nomes.insert(nome).second && !fMantida(nome)) novas.push_back(fAdquire(nome, descricao));
  }
  if (aplicacao) TravaAplicacao_ = std::move(aplicacao);
  // Locks of instances no longer configured are released.
  std::erase_if(TravasInstancias_, [&](const std::unique_ptr<TTravaUnica>& t) { return !nomes.count(t->Nome()); });
  for (auto& trava : novas) TravasInstancias_.push_back(std::move(trava));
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
  TConfiguracao configuracao = FLeConfiguracao();
  PAdquireTravas(configuracao);
  PAplicaConfiguracao(std::move(configuracao));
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
  std::string erro;
  std::function<void()> aoTerminar;
  if (Postador_.Definido())
    aoTerminar = [postador = Postador_, avisos = Avisos_, ID] {
      postador.Posta([avisos, ID] {
        if (TDmGerenciadorFireBird* dono = avisos->Dono) dono->PVerificaAposFim(ID);
      });
    };
  std::shared_ptr<TProcesso> processo =
      TProcesso::FInicia({linha, registro.Caminho, std::nullopt, std::move(aoTerminar)}, erro);
  if (!processo) {
    FLog().PAlerta(this, "Não foi possível iniciar o servidor da instância \"" + ID + "\": " + erro);
    return;
  }
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  std::erase_if(Servidores_, [](const TServidorIniciado& s) { return !s.Processo->Rodando(); });
  Servidores_.push_back({ID, std::move(processo)});
}

// The servers this supervisor started for the instance and that still run
// (a frozen one, one that lost its port, one still retrying its bind) are
// ended, so that the next start can bind.
void TDmGerenciadorFireBird::PEncerraServidores(const std::string& ID) {
  std::vector<std::shared_ptr<TProcesso>> alvos;
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    for (const TServidorIniciado& s : Servidores_)
      if (FIgualSemCaixa(s.ID, ID) && s.Processo->Rodando()) alvos.push_back(s.Processo);
  }
  for (const auto& processo : alvos) {
    FLog().PAlerta(this, "O servidor da instância \"" + ID + "\" (processo " + std::to_string(processo->Pid()) +
                             ") não responde e será encerrado.");
    processo->Mata();
  }
  for (const auto& processo : alvos) processo->AguardaFim(kLimiteMorte);
}

void TDmGerenciadorFireBird::PReiniciaBanco(const std::string& ID) {
  PEncerraServidores(ID);
  TLacoMensagens* laco = TLacoMensagens::FAtual();
  UltimoReinicio_[FMinusculas(ID)] = laco ? laco->Agora() : std::chrono::steady_clock::now();
  PInicializaBanco(ID);
}

void TDmGerenciadorFireBird::PVerificaAposFim(const std::string& ID) {
  if (ContagemCarencia_ > 0 || !BancosInicializados_ || !AutoRecover_) return;
  TLacoMensagens* laco = TLacoMensagens::FAtual();
  const TLacoMensagens::Instante agora = laco ? laco->Agora() : std::chrono::steady_clock::now();
  // A server that keeps dying is started again at most once a second; the
  // passes go on catching it meanwhile.
  auto ultimo = UltimoReinicio_.find(FMinusculas(ID));
  if (ultimo != UltimoReinicio_.end() && agora - ultimo->second < kIntervaloVerificacao) return;
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  // The registry may have been read again since the server was started.
  if (FBuscaInformacoes(ID) == nullptr) return;
  PVerificaBanco(ID);
}

void TDmGerenciadorFireBird::PFinalizaBancos() {
  {
    std::lock_guard<std::recursive_mutex> trava(Trava_);
    // A supervisor that never took its locks started nothing and stops
    // nothing: the instances may be another running copy's.
    if (TravaAplicacao_) {
      const int total = Informacoes_->Count();
      for (int i = 0; i < total; ++i) PFinalizaBanco((*Informacoes_)[i].ID);
    }
    BancosInicializados_ = false;
  }
  // Trava is free meanwhile: the status page goes on answering.
  PAguardaParadas();
}

void TDmGerenciadorFireBird::PFinalizaBanco(const std::string& ID) {
  TInformacoesBanco& registro = FInformacoesObrigatorias(ID);
  // Each value is one argument, whatever it holds. The password goes
  // through Parvex's standard input, never on its command line.
  std::string comando = "\"" + DiretorioAplicacao_ + "Parvex\" " + FCitaArgumento(registro.URL + "/" + registro.Porta) +
                        " " + FCitaArgumento(registro.Usuario) + " ";
  FLog().PDebug(this, comando + "****");
  std::string erro;
  std::shared_ptr<TProcesso> parvex =
      TProcesso::FInicia({comando + "-", DiretorioAplicacao_, registro.Senha + "\n", {}}, erro);
  if (!parvex) {
    FLog().PAlerta(this, "Não foi possível executar o Parvex para a instância \"" + ID + "\": " + erro);
    return;
  }
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  Paradas_.push_back(std::move(parvex));
}

// Waits, up to the stop bound, for the Parvex runs and for every started
// server to end; then ends the servers left (SIGTERM, SIGKILL five seconds
// later) and the Parvex runs left.
void TDmGerenciadorFireBird::PAguardaParadas() {
  std::vector<std::shared_ptr<TProcesso>> paradas;
  std::vector<TServidorIniciado> servidores;
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    paradas = std::move(Paradas_);
    Paradas_.clear();
    servidores = Servidores_;
  }
  const auto limite = std::chrono::steady_clock::now() + LimiteParada_;
  auto fRestante = [](std::chrono::steady_clock::time_point ate) {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      ate - std::chrono::steady_clock::now()));
  };
  for (const auto& parvex : paradas) parvex->AguardaFim(fRestante(limite));
  std::vector<TServidorIniciado> restantes;
  for (const TServidorIniciado& s : servidores)
    if (!s.Processo->AguardaFim(fRestante(limite))) restantes.push_back(s);
  for (const auto& parvex : paradas) parvex->Mata();

  for (const TServidorIniciado& s : restantes) {
    FLog().PAlerta(this, "O servidor da instância \"" + s.ID + "\" (processo " + std::to_string(s.Processo->Pid()) +
                             ") não terminou em " + std::to_string(LimiteParada_.count()) +
                             " s e será encerrado.");
    s.Processo->Termina();
  }
  const auto limiteTermino = std::chrono::steady_clock::now() + kLimiteTermino;
  for (const TServidorIniciado& s : restantes)
    if (!s.Processo->AguardaFim(fRestante(limiteTermino))) s.Processo->Mata();
  for (const TServidorIniciado& s : restantes) s.Processo->AguardaFim(kLimiteMorte);

  std::lock_guard<std::mutex> trava(TravaProcessos_);
  std::erase_if(Servidores_, [](const TServidorIniciado& s) { return !s.Processo->Rodando(); });
}

int TDmGerenciadorFireBird::FServidoresRodando() const {
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  return static_cast<int>(
      std::count_if(Servidores_.begin(), Servidores_.end(), [](const auto& s) { return s.Processo->Rodando(); }));
}

int TDmGerenciadorFireBird::FServidoresRodando(std::string_view ID) const {
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  return static_cast<int>(std::count_if(Servidores_.begin(), Servidores_.end(), [&](const auto& s) {
    return FIgualSemCaixa(s.ID, ID) && s.Processo->Rodando();
  }));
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
  // The one place where a pass decides to start an instance again: only
  // when nothing answered. A server that refuses the login is running.
  switch (FSondaBanco(registro, 0)) {
    case TResultadoSonda::Ativo:
    case TResultadoSonda::Recusado:
      return;
    case TResultadoSonda::SemResposta:  // a hung server: replaced
    case TResultadoSonda::ForaDoAr:
      PReiniciaBanco(ID);
      return;
  }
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
