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
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

namespace {
const char* const kArquivoConfiguracao = "Sentrova.ini";
const int kTicksCarencia = 60;
const int kTentativasPadrao = 10;
const auto kIntervaloVerificacao = std::chrono::milliseconds(1000);
// After SIGTERM, how long a server gets before SIGKILL.
const auto kLimiteTermino = std::chrono::seconds(5);
// How long an ended (SIGKILL) process gets to be gone.
const auto kLimiteMorte = std::chrono::seconds(5);

}  // namespace

// The ends of started servers and the results of probes, as the threads that
// learn of them announce them to the service thread.
struct TDmGerenciadorFireBird::TDestinoAvisos {
  std::atomic<TDmGerenciadorFireBird*> Dono{nullptr};
  std::mutex Trava;
  std::condition_variable Sinal;
  std::deque<TFimServidor> Fins;
  std::deque<TResultadoVerificacao> Resultados;
};

// One check pass: the copies its probes work from, and its probes in flight.
struct TDmGerenciadorFireBird::TPassagem {
  unsigned long Numero = 0;            // tells its probes' results from a former pass's
  bool Copiado = false;
  std::vector<TCopiaRegistro> Copias;  // one per ID, the first record's
  unsigned long Geracao = 0;           // the registry's, when copied
  std::chrono::seconds Prazo{3};
  std::map<std::string, int> EmVoo;    // probes in flight, by lower-case ID
  std::vector<TFimServidor> Adiados;   // ends met while the instance's probe was in flight
  std::vector<std::thread> Sondas;
  std::exception_ptr Erro;             // the first error of the pass

  TPassagem() = default;
  TPassagem(const TPassagem&) = delete;
  TPassagem& operator=(const TPassagem&) = delete;
  // A pass left before its end (an error while it started its probes) still
  // waits for them: each ends within its deadline.
  ~TPassagem() {
    for (std::thread& sonda : Sondas)
      if (sonda.joinable()) sonda.join();
  }
};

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
  return TConfiguracaoSupervisor::FLe(FArquivoConfiguracao(),
                                      [this](const std::string& aviso) { FLog().PAlerta(this, aviso); });
}

void TDmGerenciadorFireBird::PAplicaConfiguracao(TConfiguracao Configuracao) {
  Server->SetPrazo(Configuracao.PrazoSonda);
  AutoRecover_ = Configuracao.AutoRecover;
  PortaManutencao_ = std::move(Configuracao.PortaManutencao);
  EnderecoManutencao_ = std::move(Configuracao.EnderecoManutencao);
  MaxConexoes_ = Configuracao.MaxConexoes;
  LimiteParada_ = Configuracao.LimiteParada;
  PLimpaInformacoes();
  ++GeracaoRegistro_;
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
    const TChavesInstancia chaves = FChavesInstancia(*registro);
    const std::pair<std::string, std::string> travas[] = {
        {"caminho:" + chaves.Caminho, "O PATH \"" + registro->Caminho + "\" da instância \"" + id + "\""},
        {"servidor:" + chaves.Servidor,
         "O servidor \"" + registro->URL + "/" + registro->Porta + "\" da instância \"" + id + "\""}};
    for (const auto& [nome, descricao] : travas)
      if (nomes.insert(nome).second && !fMantida(nome)) novas.push_back(fAdquire(nome, descricao));
  }
  if (aplicacao) TravaAplicacao_ = std::move(aplicacao);
  // Locks of instances no longer configured are released.
  std::erase_if(TravasInstancias_, [&](const std::unique_ptr<TTravaUnica>& t) { return !nomes.count(t->Nome()); });
  for (auto& trava : novas) TravasInstancias_.push_back(std::move(trava));
}

void TDmGerenciadorFireBird::PLimpaInformacoes() {
  Informacoes_->Limpa();
  ++GeracaoRegistro_;
}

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
  const TInformacoesBanco& registro = FInformacoesObrigatorias(ID);
  PIniciaServidor({ID, registro.Caminho, registro.URL, registro.Porta, registro.Usuario, registro.Senha},
                  GeracaoRegistro_);
}

void TDmGerenciadorFireBird::PIniciaServidor(const TCopiaRegistro& Copia, unsigned long Geracao) {
  const std::string& ID = Copia.ID;
  // Whether the server already runs is not examined.
  std::string linha = "\"" + Copia.Caminho + "bin" + FSeparadorDiretorio() + "fbserver\" -a -p " + Copia.Porta;
  std::string erro;
  std::function<void()> aoTerminar;
  if (Postador_.Definido())
    aoTerminar = [postador = Postador_, avisos = Avisos_, fim = TFimServidor{Copia, Geracao}] {
      {
        std::lock_guard<std::mutex> trava(avisos->Trava);
        avisos->Fins.push_back(fim);
      }
      // A pass under way takes it from the queue; otherwise the loop does.
      avisos->Sinal.notify_all();
      postador.Posta([avisos] {
        if (TDmGerenciadorFireBird* dono = avisos->Dono) dono->PTrataFins();
      });
    };
  std::shared_ptr<TProcesso> processo =
      TProcesso::FInicia({linha, Copia.Caminho, std::nullopt, std::move(aoTerminar)}, erro);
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

void TDmGerenciadorFireBird::PReiniciaBanco(const TCopiaRegistro& Copia, unsigned long Geracao) {
  PEncerraServidores(Copia.ID);
  TLacoMensagens* laco = TLacoMensagens::FAtual();
  UltimoReinicio_[FMinusculas(Copia.ID)] = laco ? laco->Agora() : std::chrono::steady_clock::now();
  PIniciaServidor(Copia, Geracao);
}

bool TDmGerenciadorFireBird::FFimDeveSerVerificado(const std::string& ID) const {
  if (ContagemCarencia_ > 0 || !BancosInicializados_ || !AutoRecover_) return false;
  TLacoMensagens* laco = TLacoMensagens::FAtual();
  const TLacoMensagens::Instante agora = laco ? laco->Agora() : std::chrono::steady_clock::now();
  // A server that keeps dying is started again at most once a second; the
  // passes go on catching it meanwhile.
  auto ultimo = UltimoReinicio_.find(FMinusculas(ID));
  return ultimo == UltimoReinicio_.end() || agora - ultimo->second >= kIntervaloVerificacao;
}

// The ends announced so far, checked together (the loop's message).
void TDmGerenciadorFireBird::PTrataFins() {
  // A pass under way reads the queue itself.
  if (PassagemAtual_ != nullptr) return;
  std::deque<TFimServidor> fins;
  {
    std::lock_guard<std::mutex> trava(Avisos_->Trava);
    fins.swap(Avisos_->Fins);
  }
  TPassagem passagem;
  for (const TFimServidor& fim : fins) PFimNaPassagem(passagem, fim);
  if (!passagem.Sondas.empty()) PConcluiPassagem(passagem);
}

// An end met by a pass: the instance is probed at once, unless its probe of
// this pass is still in flight (then once that probe's result is acted on).
void TDmGerenciadorFireBird::PFimNaPassagem(TPassagem& Passagem, const TFimServidor& Fim) {
  const std::string& ID = Fim.Copia.ID;
  if (!FFimDeveSerVerificado(ID)) return;
  auto voo = Passagem.EmVoo.find(FMinusculas(ID));
  if (voo != Passagem.EmVoo.end() && voo->second > 0) {
    Passagem.Adiados.push_back(Fim);
    return;
  }
  auto fCopia = [&]() -> const TCopiaRegistro* {
    for (const TCopiaRegistro& copia : Passagem.Copias)
      if (FIgualSemCaixa(copia.ID, ID)) return &copia;
    return nullptr;
  };
  // The registry only changes on this thread: while it is the generation
  // the server was started in, the copy made then is the record's.
  const bool copiaDoInicio = Fim.Geracao == GeracaoRegistro_;
  if (!Passagem.Copiado && copiaDoInicio) {
    Passagem.Geracao = Fim.Geracao;
    Passagem.Prazo = Server->Prazo();  // set on this thread only
    if (fCopia() == nullptr) Passagem.Copias.push_back(Fim.Copia);
  } else if (!Passagem.Copiado) {
    PCopiaRegistros(Passagem);
  }
  // The registry may have been read again since the server was started.
  if (Passagem.Geracao != GeracaoRegistro_) return;
  if (const TCopiaRegistro* copia = fCopia()) PIniciaSonda(Passagem, *copia);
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
    TPassagem passagem;
    PCopiaRegistros(passagem);
    for (const TCopiaRegistro& copia : passagem.Copias) PIniciaSonda(passagem, copia);
    PConcluiPassagem(passagem);
  } catch (...) {
    tmrVerifica_->SetAtivo(true);
    throw;
  }
  tmrVerifica_->SetAtivo(true);
}

// Under Trava, what the probes of a pass need: one copy per ID (an ID that
// repeats names its first record, as everywhere).
void TDmGerenciadorFireBird::PCopiaRegistros(TPassagem& Passagem) {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  Passagem.Copiado = true;
  Passagem.Geracao = GeracaoRegistro_;
  Passagem.Prazo = Server->Prazo();
  Passagem.Copias.clear();
  std::set<std::string> vistos;
  for (const TListaInformacoesBanco::TEntrada& entrada : *Informacoes_) {
    if (!vistos.insert(FMinusculas(entrada.ID)).second) continue;
    const TInformacoesBanco& registro = FInformacoesObrigatorias(entrada.ID);
    Passagem.Copias.push_back(
        {entrada.ID, registro.Caminho, registro.URL, registro.Porta, registro.Usuario, registro.Senha});
  }
}

// Probes one instance on a thread of its own; its result comes back through
// the announcement queue.
void TDmGerenciadorFireBird::PIniciaSonda(TPassagem& Passagem, const TCopiaRegistro& Copia) {
  // The thread ends before the pass does, and the supervisor outlives its passes.
  ++Passagem.EmVoo[FMinusculas(Copia.ID)];
  if (Passagem.Numero == 0) Passagem.Numero = ++UltimaPassagem_;
  Passagem.Sondas.emplace_back([this, avisos = Avisos_, Copia, prazo = Passagem.Prazo, numero = Passagem.Numero] {
    TResultadoVerificacao resultado = FSondaCopia(Copia, prazo, kTentativasPadrao);
    resultado.Passagem = numero;
    {
      std::lock_guard<std::mutex> trava(avisos->Trava);
      avisos->Resultados.push_back(std::move(resultado));
    }
    avisos->Sinal.notify_all();
  });
}

// Waits for every probe of the pass, acting on each result as it comes in and
// checking the instances whose servers end meanwhile. Raises the first error
// of the pass once all of its probes are done.
void TDmGerenciadorFireBird::PConcluiPassagem(TPassagem& Passagem) {
  TPassagem* anterior = PassagemAtual_;
  PassagemAtual_ = &Passagem;
  auto fEmVoo = [&] {
    return std::any_of(Passagem.EmVoo.begin(), Passagem.EmVoo.end(), [](const auto& v) { return v.second > 0; });
  };
  // The first error of the pass is kept; the pass goes on.
  auto fGuarda = [&](const auto& acao) {
    try {
      acao();
    } catch (...) {
      if (!Passagem.Erro) Passagem.Erro = std::current_exception();
    }
  };
  std::unique_lock<std::mutex> trava(Avisos_->Trava);
  for (;;) {
    if (!Avisos_->Resultados.empty()) {
      TResultadoVerificacao resultado = std::move(Avisos_->Resultados.front());
      Avisos_->Resultados.pop_front();
      trava.unlock();
      // A result of another pass is left over from one that was left
      // before its end.
      auto voo = Passagem.EmVoo.find(FMinusculas(resultado.ID));
      if (resultado.Passagem != Passagem.Numero || voo == Passagem.EmVoo.end() || voo->second == 0) {
        trava.lock();
        continue;
      }
      --voo->second;
      fGuarda([&] { PAgeResultado(Passagem, resultado); });
      // The ends met while this probe was in flight are checked now, also
      // when the probe raised (a server killed between its attach and its
      // detach); a start just made counts as their check.
      std::vector<TFimServidor> adiados;
      std::erase_if(Passagem.Adiados, [&](const TFimServidor& fim) {
        if (!FIgualSemCaixa(fim.Copia.ID, resultado.ID)) return false;
        adiados.push_back(fim);
        return true;
      });
      for (const TFimServidor& fim : adiados) fGuarda([&] { PFimNaPassagem(Passagem, fim); });
      trava.lock();
      continue;
    }
    if (!Avisos_->Fins.empty()) {
      TFimServidor fim = std::move(Avisos_->Fins.front());
      Avisos_->Fins.pop_front();
      trava.unlock();
      fGuarda([&] { PFimNaPassagem(Passagem, fim); });
      trava.lock();
      continue;
    }
    if (!fEmVoo()) break;
    Avisos_->Sinal.wait(trava);
  }
  trava.unlock();
  for (std::thread& sonda : Passagem.Sondas) sonda.join();
  Passagem.Sondas.clear();
  PassagemAtual_ = anterior;
  if (Passagem.Erro) std::rethrow_exception(Passagem.Erro);
}

// On the service thread: starts the instance again when nothing answered. The one place where a check decides
// to start an instance again; a server that refuses the login is running.
void TDmGerenciadorFireBird::PAgeResultado(TPassagem& Passagem, const TResultadoVerificacao& Resultado) {
  if (Resultado.Erro) std::rethrow_exception(Resultado.Erro);
  // An enable or a disable since the copy was made decides afresh.
  if (Passagem.Geracao != GeracaoRegistro_ || !BancosInicializados_ || !AutoRecover_) return;
  switch (Resultado.Resultado) {
    case TResultadoSonda::Ativo:
    case TResultadoSonda::Recusado:
      return;
    case TResultadoSonda::SemResposta:  // a hung server: replaced
    case TResultadoSonda::ForaDoAr:
      for (const TCopiaRegistro& copia : Passagem.Copias)
        if (FIgualSemCaixa(copia.ID, Resultado.ID)) {
          PReiniciaBanco(copia, Passagem.Geracao);
          return;
        }
      return;
  }
}

// The probe of a check, on its own thread and with a connection of its own:
// up to `Tentativas` attaches, ending at the first refusal or the first
// attempt without an answer, as FSondaBanco does.
TDmGerenciadorFireBird::TResultadoVerificacao TDmGerenciadorFireBird::FSondaCopia(const TCopiaRegistro& Copia,
                                                                                   std::chrono::seconds Prazo,
                                                                                   int Tentativas) const {
  TResultadoVerificacao resultado;
  resultado.ID = Copia.ID;
  try {
    TConexaoServicos conexao;
    conexao.SetPrazo(Prazo);
    conexao.SetUsuario(Copia.Usuario);
    conexao.SetSenha(Copia.Senha);
    conexao.SetServidor(Copia.URL + "/" + Copia.Porta);
    int restantes = Tentativas;
    while (!conexao.Conectado() && restantes > 0) {
      try {
        conexao.Conecta();
      } catch (const std::exception& e) {
        // Logged here, on the thread that met the error: its stack is this
        // thread's.
        PLogaFalhaConexao(e);
        --restantes;
        if (auto* erro = dynamic_cast<const EErroFirebird*>(&e)) {
          if (erro->TemCodigo(CodigosFirebird::LoginRecusado)) {
            resultado.Resultado = TResultadoSonda::Recusado;
            return resultado;
          }
          if (erro->SemResposta()) {
            resultado.Resultado = TResultadoSonda::SemResposta;
            return resultado;
          }
        }
      }
    }
    if (conexao.Conectado()) resultado.Resultado = TResultadoSonda::Ativo;
    conexao.Desconecta();
  } catch (...) {
    resultado.Erro = std::current_exception();
  }
  return resultado;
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
      PLogaFalhaConexao(e);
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

void TDmGerenciadorFireBird::PLogaFalhaConexao(const std::exception& Erro) const {
  FLog().PAlertaComExcecao(this, "Erro ao conectar ao banco", Erro);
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
