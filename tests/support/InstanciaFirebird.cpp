/*
 * Runs a Firebird server of the test's own in a temporary directory and on a reserved port. The
 * constructor has a script prepare the directory, Inicia starts the server, and CriaBanco and
 * AnexaSessao then work through isql-fb. Questions about the server's state go through fbsvcmgr.
 * Servers to be killed are found from the pids recorded in the directory, not just from
 * servidores_, so those started by another process are included. The destructor ends the sessions
 * before the servers.
 */
#include "tests/support/InstanciaFirebird.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "common/FuncKelo.h"

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds IntervaloConsulta(50);

std::string FLeArquivoProc(pid_t pid, const char* nome) {
  // A process that is gone gives an empty string, which the callers take as not alive or as no
  // entries.
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/" + nome, std::ios::binary);
  std::ostringstream conteudo;
  conteudo << arquivo.rdbuf();
  return conteudo.str();
}

// True for a process that has not ended (a zombie has ended; its parent reaps it).
bool FProcessoVivo(pid_t pid) {
  std::string stat = FLeArquivoProc(pid, "stat");
  // The program name in parentheses may hold spaces and ')' itself, so the last ')' counts: in
  // "4242 (a) b) S 1" it is at 10 and the state at 12.
  size_t fim = stat.rfind(')');
  if (fim == std::string::npos || fim + 2 >= stat.size()) return false;
  char estado = stat[fim + 2];
  return estado != 'Z' && estado != 'X';
}

// NUL-separated entries of /proc/<pid>/environ or cmdline.
std::vector<std::string> FEntradasProc(pid_t pid, const char* nome) {
  std::vector<std::string> entradas;
  std::string texto = FLeArquivoProc(pid, nome);
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find('\0', inicio);
    // The last entry may lack its NUL. Two NULs in a row give an empty entry, as an empty argument
    // does in cmdline.
    if (fim == std::string::npos) fim = texto.size();
    entradas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return entradas;
}

// "/tmp/x/" becomes "/tmp/x", while "/" alone stays.
std::string FSemBarraFinal(std::string caminho) {
  while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
  return caminho;
}

std::string FTextoSql(const std::string& valor) {
  std::string resultado;
  for (char c : valor) {
    resultado += c;
    // A quote inside an SQL literal is doubled: it's becomes 'it''s'.
    if (c == '\'') resultado += '\'';
  }
  return "'" + resultado + "'";
}

int FNumeroApos(const std::string& texto, const std::string& rotulo) {
  size_t pos = texto.find(rotulo);
  if (pos == std::string::npos) return -1;
  // stoi skips the blanks after the label and stops behind the digits: "Number of attachments: 3"
  // gives 3. It throws when no number follows.
  return std::stoi(texto.substr(pos + rotulo.size()));
}

}  // namespace

std::string FSecaoInstancia(const std::string& id, const TInstanciaFirebird& fb) {
  return FSecaoInstancia(id, fb, fb.Senha());
}

std::string FSecaoInstancia(const std::string& id, const TInstanciaFirebird& fb, const std::string& senha) {
  // senha may differ from the server's own password, which gives a section whose login is wrong.
  return "[FB_" + id + "]\r\nPATH=" + fb.Diretorio() + "\r\nURL=" + fb.Host() + "\r\nPORT=" + fb.Porta() +
         "\r\nUSER_NAME=" + FEncriptaString(fb.Usuario()) + "\r\nPASSWORD=" + FEncriptaString(senha) + "\r\n";
}

bool FServicoResponde(TConexaoServicos& conexao) {
  // Only EErro means no answer; other exceptions reach the caller. A failing Desconecta also gives
  // false.
  try {
    conexao.Conecta();
    conexao.Desconecta();
    return true;
  } catch (const EErro&) {
    return false;
  }
}

TInstanciaFirebird::TInstanciaFirebird(const std::string& senha)
    : senha_(senha),
      porta_(std::make_unique<TPortaReservada>()),
      diretorio_(std::make_unique<TDiretorioTemporario>()) {
  // If this fails the destructor does not run, but diretorio_ is already built and removes the
  // directory by itself.
  TResultadoProcesso r = FExecutaProcesso(
      {"bash", std::string(SENTROVA_SOURCE_DIR) + "/scripts/firebird-instance.sh", Diretorio(), senha_}, {},
      seconds(60));
  if (r.Codigo != 0)
    throw std::runtime_error("firebird-instance.sh failed (" + std::to_string(r.Codigo) + "): " + r.Saida + r.Erros);
}

TInstanciaFirebird::~TInstanciaFirebird() {
  EncerraSessoes();
  // An exception must not leave a destructor, as it would end the program.
  try {
    Mata();
  } catch (const std::exception&) {
    // Mata already sent SIGKILL to every server it found; nothing more to do.
  }
}

void TInstanciaFirebird::Inicia(milliseconds limite) {
  TOpcoesProcesso opcoes;
  opcoes.Diretorio = Diretorio();
  opcoes.CapturaSaida = false;
  // Stored before the wait, so that Mata still finds the process when this method throws.
  servidores_.push_back(std::make_unique<TProcessoTeste>(
      std::vector<std::string>{Programa(), "-a", "-p", Porta()}, opcoes));
  TProcessoTeste& servidor = *servidores_.back();
  auto fim = Relogio::now() + limite;
  for (;;) {
    // Ready means that the services manager accepts the login and answers, which is more than an
    // open port.
    if (FExecutaFbsvcmgr({"info_server_version"}).Codigo == 0) return;
    // Asks without waiting: a server that ended at start is reported at once with its status, not
    // after the whole limit.
    if (servidor.AguardaFim(milliseconds(0)))
      throw std::runtime_error("the Firebird server of " + Diretorio() + " ended at start, status " +
                               std::to_string(*servidor.AguardaFim(milliseconds(0))));
    if (Relogio::now() >= fim)
      throw std::runtime_error("the Firebird server on port " + Porta() + " did not answer in time");
    std::this_thread::sleep_for(IntervaloConsulta);
  }
}

// Unlike Inicia it watches no process, so it also serves for a server that something else started.
bool TInstanciaFirebird::AguardaServico(milliseconds limite) const {
  auto fim = Relogio::now() + limite;
  for (;;) {
    if (FExecutaFbsvcmgr({"info_server_version"}).Codigo == 0) return true;
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(IntervaloConsulta);
  }
}

bool TInstanciaFirebird::AguardaPortaFechada(milliseconds limite) const {
  return FAguardaPorta(NumeroPorta(), false, limite);
}

// Every start through bin/fbserver appends its pid to run/fbserver.pids. A
// pid there is one of ours while it runs the server with this directory as
// FIREBIRD, or is still the wrapper about to become that server.
std::vector<pid_t> TInstanciaFirebird::Servidores() const {
  std::vector<pid_t> vivos;
  std::ifstream arquivo(Diretorio() + "run/fbserver.pids");
  // The entry is compared whole, so the directory must be written without its trailing '/'.
  std::string ambienteEsperado = "FIREBIRD=" + FSemBarraFinal(Diretorio());
  pid_t pid;
  while (arquivo >> pid) {
    // Zero or a negative pid would make kill signal a whole group of processes, and a pid recorded
    // twice must count once.
    if (pid <= 0 || !FProcessoVivo(pid) || std::count(vivos.begin(), vivos.end(), pid)) continue;
    std::vector<std::string> ambiente = FEntradasProc(pid, "environ");
    std::vector<std::string> linha = FEntradasProc(pid, "cmdline");
    // A recorded pid may since have passed to an unrelated process, and Mata sends SIGKILL to
    // whatever is returned here; hence the check of environment and command line.
    bool servidor = std::count(ambiente.begin(), ambiente.end(), ambienteEsperado) > 0;
    // Looks at all arguments, because a script run by an interpreter has the interpreter in front.
    // Normalizing makes paths that differ in a doubled '/' equal.
    bool invocacao = std::any_of(linha.begin(), linha.end(), [this](const std::string& a) {
      return std::filesystem::path(a).lexically_normal() == std::filesystem::path(Programa()).lexically_normal();
    });
    if (servidor || invocacao) vivos.push_back(pid);
  }
  return vivos;
}

void TInstanciaFirebird::Mata() {
  auto fim = Relogio::now() + seconds(10);
  for (;;) {
    // Read anew in each round, so a server started in the meantime is caught as well.
    std::vector<pid_t> vivos = Servidores();
    for (pid_t pid : vivos) kill(pid, SIGKILL);
    for (auto& servidor : servidores_) servidor->Mata();  // reaps our own children
    // vivos was taken before the kills, so a round that killed something is followed by another
    // that confirms it.
    if (vivos.empty() && !PortaAberta()) break;
    if (Relogio::now() >= fim)
      throw std::runtime_error("the Firebird servers of " + Diretorio() + " did not end in time");
    std::this_thread::sleep_for(milliseconds(10));
  }
  servidores_.clear();
}

std::string TInstanciaFirebird::CriaBanco(const std::string& nome) {
  std::string banco = Diretorio() + nome;
  std::string comando = "create database " + FTextoSql(FBancoRemoto(banco)) + " user 'SYSDBA' password " +
                        FTextoSql(senha_) + ";\n";
  TResultadoProcesso r = FExecutaProcesso({"isql-fb", "-q", "-b"}, comando, seconds(60));
  // The file is looked for too, so a clean exit status alone is not taken as success.
  if (r.Codigo != 0 || !std::filesystem::exists(banco))
    throw std::runtime_error("creating " + banco + " failed (" + std::to_string(r.Codigo) + "): " + r.Saida +
                             r.Erros);
  return banco;
}

void TInstanciaFirebird::AnexaSessao(const std::string& banco) {
  TOpcoesProcesso opcoes;
  // With its input held open isql-fb waits for commands and stays attached until EncerraSessoes
  // closes it.
  opcoes.Entrada = true;
  sessoes_.push_back(std::make_unique<TProcessoTeste>(
      std::vector<std::string>{"isql-fb", "-q", "-user", Usuario(), "-password", senha_, FBancoRemoto(banco)},
      opcoes));
  TProcessoTeste& sessao = *sessoes_.back();
  auto fim = Relogio::now() + seconds(30);
  for (;;) {
    TBancosEmUso emUso = FBancosEmUso();
    bool listado = std::count(emUso.Bancos.begin(), emUso.Bancos.end(), banco) > 0;
    // The name alone does not show a second session on the same database: it is already listed,
    // and only the count going from 1 to 2 tells that the new one is attached.
    if (listado && emUso.NumConexoes >= static_cast<int>(sessoes_.size())) return;
    if (sessao.AguardaFim(milliseconds(0)))
      throw std::runtime_error("isql-fb could not attach to " + banco + ": " + sessao.Saida() + sessao.Erros());
    if (Relogio::now() >= fim) throw std::runtime_error("the session on " + banco + " did not attach in time");
    std::this_thread::sleep_for(IntervaloConsulta);
  }
}

void TInstanciaFirebird::EncerraSessoes() {
  for (auto& sessao : sessoes_) {
    sessao->FechaEntrada();  // isql-fb detaches and ends at the end of its input
    // A session that does not end within 5 seconds is killed, so that none is left when the list
    // is cleared.
    if (!sessao->AguardaFim(seconds(5))) sessao->Mata();
  }
  sessoes_.clear();
}

TResultadoProcesso TInstanciaFirebird::FExecutaFbsvcmgr(const std::vector<std::string>& acao) const {
  // fbsvcmgr converts its arguments from the locale: the passwords of tests
  // are UTF-8, whatever locale the tests run in.
  std::vector<std::string> argv{"env", "LC_ALL=C.UTF-8", "fbsvcmgr", Servidor() + ":service_mgr", "user",
                                Usuario(), "password", senha_};
  // The action goes last, after the service name and the login.
  argv.insert(argv.end(), acao.begin(), acao.end());
  return FExecutaProcesso(argv, {}, seconds(30));
}

TBancosEmUso TInstanciaFirebird::FBancosEmUso() const {
  TResultadoProcesso r = FExecutaFbsvcmgr({"info_svr_db_info"});
  if (r.Codigo != 0) throw std::runtime_error("fbsvcmgr info_svr_db_info failed: " + r.Saida + r.Erros);
  TBancosEmUso emUso;
  // Counts attachments to the whole server, not to one database; -1 when the label is absent.
  emUso.NumConexoes = FNumeroApos(r.Saida, "Number of attachments:");
  emUso.NumBancos = FNumeroApos(r.Saida, "Number of databases:");
  const std::string rotulo = "Database in use: ";
  std::istringstream linhas(r.Saida);
  std::string linha;
  while (std::getline(linhas, linha)) {
    size_t pos = linha.find(rotulo);
    // Keeps the rest of the line unchanged, since AnexaSessao compares it whole with the path of
    // the database.
    if (pos != std::string::npos) emUso.Bancos.push_back(linha.substr(pos + rotulo.size()));
  }
  return emUso;
}
