// The supervisor of the Firebird instances.
//
// It reads Sentrova.ini (in the application directory) into its settings and
// its registry of instances, and owns the registry and every record in it.
// Enable starts every instance's server; disable and teardown stop every
// instance through Parvex; after a grace period of 60 ticks the watchdog
// probes every instance once a second and starts again those that do not
// answer. Status collection probes each instance for the status page.
//
// It keeps every server process it started, per instance: before the
// watchdog starts an instance again it ends the server it started for it
// that still runs, and a stop ends with every started server gone (Parvex
// first, then, past a bound, SIGTERM and SIGKILL). Only processes it started
// are ever ended. At the first enable it takes the locks of its application
// directory and of every instance, so that a second copy on the same
// configuration starts, stops and probes nothing. When a server it started
// ends while the instances are enabled, AutoRecover is on and the grace
// period is over, it checks that instance at once on the loop of the thread
// that created it, as a pass would (at most once a second per instance).
//
// `Trava` serialises the registry, the records, the settings and the single
// Services Manager connection of the status collection. Enable, disable, the
// ticks and the checks run on the service thread; status collection on the
// status page's threads. A check pass copies what its probes need under
// Trava and then probes every instance at once, each probe on a thread of
// its own with a connection of its own, without Trava: one server that does
// not answer holds up neither the other instances' probes nor the status
// page. The service thread acts on each probe's result as it comes in, and
// meanwhile also checks the instances whose started servers end, so that a
// killed server is started again while a hung one's probe still waits. Such
// a check works from the copy of its instance made when the server was
// started (the registry only changes on the service thread): a status
// collection that holds Trava never delays it.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "common/ConexaoServicos.h"
#include "common/FuncKelo.h"
#include "common/Objeto.h"
#include "platform/LacoMensagens.h"
#include "service/ConfiguracaoSupervisor.h"
#include "service/InformacoesBanco.h"

class TProcesso;
class TTravaUnica;

// What a probe of one instance found.
enum class TResultadoSonda {
  Ativo,        // an attach succeeded: the server answers
  Recusado,     // the server answered with a login refusal: it runs, with
                // other credentials than the configured ones
  SemResposta,  // an attempt got no answer within the deadline: a server
                // that accepts connections and does not answer (hung)
  ForaDoAr,     // every attempt failed otherwise (nothing listens, ...)
};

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

  // Reads the configuration file and replaces the settings and every record
  // of the registry. A missing file reads as
  // empty. A file that exists but cannot be read raises EErroArquivo, and a
  // value that could reach the wrong server raises EErro naming the section
  // and quoting the value; either changes nothing. Refused: a PORT that is
  // not a whole number from 1 to 65535, a URL that is empty or holds blanks
  // or quotes, a PATH with a double quote; and a [CONFIG] MAXCONNECTIONS,
  // PROBETIMEOUT or STOPTIMEOUT that is not a positive whole number.
  void PLeIni();
  // Destroys every record of the registry and empties it.
  void PLimpaInformacoes();
  // The first record whose ID equals `ID` without regard to case, or null.
  TInformacoesBanco* FBuscaInformacoes(std::string_view ID) const;

  // The watchdog switch: CONFIG / AUTORECOVER is exactly "1" (default "1").
  bool AutoRecover() const { return AutoRecover_; }
  // The status page's port as text: CONFIG / MANTAINANCEPORT (default "4751").
  const std::string& PortaManutencao() const { return PortaManutencao_; }
  // The address the status page listens on, as text: CONFIG /
  // MANTAINANCEBIND (default "0.0.0.0", every local IPv4 address).
  const std::string& EnderecoManutencao() const { return EnderecoManutencao_; }
  // The status page's cap on open connections: CONFIG / MAXCONNECTIONS, a
  // positive whole number (default 64).
  int MaxConexoes() const { return MaxConexoes_; }
  // How long a stop waits for Parvex and the started servers to end before
  // it ends the servers itself: CONFIG / STOPTIMEOUT in seconds (default 20).
  std::chrono::seconds LimiteParada() const { return LimiteParada_; }
  // The deadline of every Services Manager call: CONFIG / PROBETIMEOUT in
  // whole seconds (default 3); another text fails the read (EErroConversao).
  std::chrono::seconds PrazoSonda() const { return Server->Prazo(); }
  // The registry, in the order of the instance sections in the file.
  TListaInformacoesBanco& Informacoes() { return *Informacoes_; }
  const TListaInformacoesBanco& Informacoes() const { return *Informacoes_; }
  // Full path of Sentrova.ini.
  std::string FArquivoConfiguracao() const;

  // Enable: reads the configuration, starts every instance, restarts the
  // grace period and arms the watchdog. Errors propagate; an unreadable
  // configuration starts nothing.
  void PInicializa();
  // Disable: runs Parvex for every instance, then, without Trava, waits for
  // the Parvex runs and the started servers to end (up to LimiteParada); a
  // server still running then gets an ALERTA and SIGTERM, and SIGKILL five
  // seconds later. The watchdog stays armed.
  void PFinalizaBancos();
  // Status collection: probes every instance once, refreshes its status
  // fields and returns the records in registry order. The records stay valid
  // only while Trava is held: a caller that reads them takes Trava first.
  TInformacoesBancoArray FDadosCampos();

  // The supervisor lock (re-entrant).
  std::recursive_mutex& Trava() { return Trava_; }
  // True after every instance was started, false after every one was stopped.
  bool BancosInicializados() const { return BancosInicializados_; }
  // Watchdog ticks left before the first check pass.
  int ContagemCarencia() const { return ContagemCarencia_; }
  TTemporizador& tmrVerifica() { return *tmrVerifica_; }
  // The watchdog's tick, every 1000 ms on the service thread.
  void tmrVerificaTimer();

  // With Trava held: probes one instance with up to `Tentativas` attaches
  // (0 means 10), logging each failure at ALERTA (two lines each); leaves the
  // connection detached. An attempt answered by a login refusal, or given no
  // answer within PrazoSonda, ends the probe at once: Recusado or
  // SemResposta. Ativo when an attach succeeded, ForaDoAr when every attempt
  // failed otherwise. A failed detach raises. This is the status
  // collection's probe, through the shared connection; the checks make the
  // same probe, with the same logging, each with a connection of its own.
  TResultadoSonda FSondaBanco(TInformacoesBanco& Registro, int Tentativas);
  // FSondaBanco reduced to whether the instance attached.
  bool FBancoAtivo(TInformacoesBanco& Registro, int Tentativas);
  // With Trava held: attaches the connection to one instance.
  void PConectaServidor(TInformacoesBanco& Registro);
  // Starts a process; true only when waited for and it exited with 0.
  static bool PProgramRunWait(const std::string& LinhaComando, const std::string& Diretorio, bool Espera);

  // Started server processes that still run, for all instances or for one.
  int FServidoresRodando() const;
  int FServidoresRodando(std::string_view ID) const;

private:
  // A server process started for the instance `ID`.
  struct TServidorIniciado {
    std::string ID;
    std::shared_ptr<TProcesso> Processo;
  };
  // What one reading of the configuration file gives.
  using TConfiguracao = TConfiguracaoSupervisor;

  // What a check needs of one instance, copied from its record.
  struct TCopiaRegistro {
    std::string ID;
    std::string Caminho;
    std::string URL;
    std::string Porta;
    std::string Usuario;
    std::string Senha;
  };
  // A started server that ended: its instance as it was copied when the
  // server was started, and the registry's generation then. The check it
  // starts probes from this copy while the registry is still that
  // generation, so that it never waits for Trava (held by a status
  // collection) before the probe.
  struct TFimServidor {
    TCopiaRegistro Copia;
    unsigned long Geracao = 0;
  };
  // What one probe of a check found.
  struct TResultadoVerificacao {
    std::string ID;
    unsigned long Passagem = 0;  // the pass that made the probe
    TResultadoSonda Resultado = TResultadoSonda::ForaDoAr;
    std::exception_ptr Erro;  // the probe itself raised (a failed detach)
  };
  struct TDestinoAvisos;
  struct TPassagem;

  TConfiguracao FLeConfiguracao() const;
  void PAplicaConfiguracao(TConfiguracao Configuracao);
  void PAdquireTravas(const TConfiguracao& Configuracao);

  void PInicializaBancos();
  void PInicializaBanco(const std::string& ID);
  void PIniciaServidor(const TCopiaRegistro& Copia, unsigned long Geracao);
  void PReiniciaBanco(const TCopiaRegistro& Copia, unsigned long Geracao);
  void PEncerraServidores(const std::string& ID);
  void PFinalizaBanco(const std::string& ID);
  void PAguardaParadas();
  // The check pass and its parts (service thread).
  void PCopiaRegistros(TPassagem& Passagem);
  void PIniciaSonda(TPassagem& Passagem, const TCopiaRegistro& Copia);
  void PConcluiPassagem(TPassagem& Passagem);
  void PAgeResultado(TPassagem& Passagem, const TResultadoVerificacao& Resultado);
  void PFimNaPassagem(TPassagem& Passagem, const TFimServidor& Fim);
  bool FFimDeveSerVerificado(const std::string& ID) const;
  void PTrataFins();
  TResultadoVerificacao FSondaCopia(const TCopiaRegistro& Copia, std::chrono::seconds Prazo, int Tentativas) const;
  // Logs a failed attempt of a probe at ALERTA: two lines, never split.
  void PLogaFalhaConexao(const std::exception& Erro) const;
  TInformacoesBanco& FInformacoesObrigatorias(const std::string& ID) const;
  void PColetaStatus(TInformacoesBanco& Registro);

  // Creation and destruction hooks: the parts of the module are made in
  // DataModuleCreate and destroyed in DataModuleDestroy, in reverse order.
  void DataModuleCreate();
  void DataModuleDestroy();

  std::string DiretorioAplicacao_;
  std::recursive_mutex Trava_;
  // The locks of the application directory and of the instances: held from
  // the first enable on (see PAdquireTravas).
  std::unique_ptr<TTravaUnica> TravaAplicacao_;
  std::vector<std::unique_ptr<TTravaUnica>> TravasInstancias_;
  // The server processes started, and the Parvex runs of the stop under way.
  mutable std::mutex TravaProcessos_;
  std::vector<TServidorIniciado> Servidores_;
  std::vector<std::shared_ptr<TProcesso>> Paradas_;
  // Where the ends of started servers and the results of a pass's probes
  // are announced: the loop of the creating thread, and the queues that the
  // service thread reads (also while it waits for a pass).
  TEnderecoLaco Postador_;
  std::shared_ptr<TDestinoAvisos> Avisos_;
  // The pass under way on the service thread, if any.
  TPassagem* PassagemAtual_ = nullptr;
  unsigned long UltimaPassagem_ = 0;
  // Counts every replacement of the registry: a copy taken before a change
  // is not acted on.
  std::atomic<unsigned long> GeracaoRegistro_{0};
  // When a check last started each instance again (lower-case ID).
  std::map<std::string, TLacoMensagens::Instante> UltimoReinicio_;
  std::unique_ptr<TTemporizador> tmrVerifica_;
  std::unique_ptr<TConexaoServicos> Server;
  std::unique_ptr<TListaInformacoesBanco> Informacoes_;
  bool AutoRecover_ = false;
  std::string PortaManutencao_;
  std::string EnderecoManutencao_;
  int MaxConexoes_ = 0;
  std::chrono::seconds LimiteParada_{20};
  bool BancosInicializados_ = false;
  int ContagemCarencia_ = 0;
};
