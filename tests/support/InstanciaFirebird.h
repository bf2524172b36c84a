// An isolated Firebird 3 instance for one test: its own installation
// directory (made by scripts/firebird-instance.sh), its own free loopback port,
// and everything it started removed when the test ends.
//
// The directory is what the supervisor calls an instance's Caminho: the
// server program is Diretorio() + "bin/fbserver", started as
// "<Diretorio()>bin/fbserver -a -p <Porta()>" in Diretorio(). Whoever starts
// it (the test through Inicia, or the program under test), every server of
// the instance is found, killed and reaped (or left to its own parent to reap)
// by Mata and by the destructor. Instances of parallel tests never share a
// port or a directory. A test whose program under test starts servers ends
// that program before the instance is destroyed (declare the instance first).
//
//   TInstanciaFirebird fb;           // created, not running
//   fb.Inicia();                     // running, Services Manager answers
//   std::string banco = fb.CriaBanco("a.fdb");
//   fb.AnexaSessao(banco);           // one attachment, one database in use
//   fb.Mata();                       // SIGKILL; the port is closed
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DiretorioTemporario.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoTeste.h"

class TConexaoServicos;

// True when `conexao` attaches to its Services Manager and detaches again;
// false when either step raises EErro. Settings are the caller's.
bool FServicoResponde(TConexaoServicos& conexao);

// What fbsvcmgr's info_svr_db_info reports about a server.
struct TBancosEmUso {
  int NumConexoes = -1;
  int NumBancos = -1;
  std::vector<std::string> Bancos;
};

class TInstanciaFirebird {
public:
  // Creates the instance with SYSDBA's password `senha`. No server runs yet.
  // Throws std::runtime_error when the instance cannot be made.
  explicit TInstanciaFirebird(const std::string& senha = "masterkey");
  // Ends the sessions, kills every server of the instance, removes the
  // directory and frees the port.
  ~TInstanciaFirebird();
  TInstanciaFirebird(const TInstanciaFirebird&) = delete;
  TInstanciaFirebird& operator=(const TInstanciaFirebird&) = delete;

  // The installation directory, ending in '/'.
  const std::string& Diretorio() const { return diretorio_->Caminho(); }
  // The server program, Diretorio() + "bin/fbserver".
  std::string Programa() const { return Diretorio() + "bin/fbserver"; }
  std::string Host() const { return "localhost"; }
  std::string Porta() const { return porta_->Texto(); }
  int NumeroPorta() const { return porta_->Numero(); }
  // Host "/" port, as the Services Manager connection and Parvex take it.
  std::string Servidor() const { return Host() + "/" + Porta(); }
  std::string Usuario() const { return "SYSDBA"; }
  const std::string& Senha() const { return senha_; }

  // Starts the server as the supervisor does and waits until its Services
  // Manager answers. Throws std::runtime_error when it does not within `limite`.
  void Inicia(std::chrono::milliseconds limite = std::chrono::seconds(30));
  // Waits until the Services Manager answers an attach (fbsvcmgr), whoever
  // started the server; false when it does not within `limite`.
  bool AguardaServico(std::chrono::milliseconds limite) const;
  // True when something accepts TCP connections on the port.
  bool PortaAberta() const { return FPortaAberta(NumeroPorta()); }
  // Waits until the port is closed; false when it is still open after `limite`.
  bool AguardaPortaFechada(std::chrono::milliseconds limite) const;

  // Process ids of the servers of this instance that are still running.
  std::vector<pid_t> Servidores() const;
  // Kills every server of this instance with SIGKILL and waits until they
  // have ended and the port is closed. Throws std::runtime_error when that
  // takes longer than ten seconds.
  void Mata();

  // Creates the database `nome` in the instance directory through the
  // running server and returns its full file name.
  std::string CriaBanco(const std::string& nome);
  // Attaches an isql-fb session to the database `banco` (a full file name)
  // and keeps it attached until EncerraSessoes or the destructor. Returns
  // when the server reports the database in use.
  void AnexaSessao(const std::string& banco);
  void EncerraSessoes();

  // Runs fbsvcmgr on this instance's Services Manager as SYSDBA with the
  // given action arguments (e.g. {"info_svr_db_info"}).
  TResultadoProcesso FExecutaFbsvcmgr(const std::vector<std::string>& acao) const;
  // The attachments and databases as fbsvcmgr reports them. Throws
  // std::runtime_error when fbsvcmgr fails.
  TBancosEmUso FBancosEmUso() const;

private:
  std::string FBancoRemoto(const std::string& banco) const { return Servidor() + ":" + banco; }

  std::string senha_;
  std::unique_ptr<TPortaReservada> porta_;
  std::unique_ptr<TDiretorioTemporario> diretorio_;
  std::vector<std::unique_ptr<TProcessoTeste>> servidores_;
  std::vector<std::unique_ptr<TProcessoTeste>> sessoes_;
};

// The section of Sentrova.ini that supervises `fb` as instance `id`: the
// instance's directory as PATH (the supervisor starts its server), its host
// and port, its user and `senha` (by default its own password) encrypted.
std::string FSecaoInstancia(const std::string& id, const TInstanciaFirebird& fb);
std::string FSecaoInstancia(const std::string& id, const TInstanciaFirebird& fb, const std::string& senha);
