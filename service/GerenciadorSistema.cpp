/*
 * Reads a daily restart time, works out when it next falls due and asks the system to restart once
 * a timer tick finds that moment reached. PInicializa must run first, since it loads the settings,
 * fixes the first moment and arms the timer; from then on a tick compares the clock with the
 * moment kept by GetProximaInicializacao. That moment is reckoned from MomentoReferencia_, which a
 * due tick moves forward before the request goes out. The request runs on a detached thread that
 * works from copies and does not touch the scheduler.
 */
#include "service/GerenciadorSistema.h"

#include <cstdio>
#include <thread>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "platform/Reinicio.h"
#include "platform/Sistema.h"

namespace {

constexpr std::chrono::milliseconds IntervaloReinicializacao{30000};

std::string FSemBrancos(const std::string& texto) {
  const char* brancos = " \t";
  size_t inicio = texto.find_first_not_of(brancos);
  // Without this return a blank text would pass npos to substr as the start, which throws
  // std::out_of_range.
  if (inicio == std::string::npos) return std::string();
  return texto.substr(inicio, texto.find_last_not_of(brancos) - inicio + 1);
}

// Reads one field of one or two digits at `pos` that is at most `maximo`.
bool FLeCampo(const std::string& texto, size_t& pos, int maximo, int& valor) {
  size_t inicio = pos;
  valor = 0;
  // Stops after two digits, so valor stays at 99 or less; of "123" the 3 is left at pos for
  // FConverteHora to refuse.
  while (pos < texto.size() && pos - inicio < 2 && texto[pos] >= '0' && texto[pos] <= '9')
    valor = valor * 10 + (texto[pos++] - '0');
  return pos > inicio && valor <= maximo;
}

}  // namespace

TDataHora FDataHoraAtual() {
  using namespace std::chrono;
  TDataHoraLocal t = FDataHoraLocal();
  local_days dia{year{t.ano} / t.mes / t.dia};
  return dia + hours{t.hora} + minutes{t.minuto} + seconds{t.segundo} + milliseconds{t.milissegundo};
}

std::string FFormataDataHora(TDataHora momento) {
  using namespace std::chrono;
  auto dia = floor<days>(momento);
  year_month_day data{dia};
  hh_mm_ss<milliseconds> hora{momento - dia};
  char texto[32];
  std::snprintf(texto, sizeof texto, "%02u/%02u/%04d %02d:%02d", static_cast<unsigned>(data.day()),
                static_cast<unsigned>(data.month()), static_cast<int>(data.year()),
                static_cast<int>(hora.hours().count()), static_cast<int>(hora.minutes().count()));
  return texto;
}

std::chrono::milliseconds FConverteHora(const std::string& texto) {
  int campos[3] = {0, 0, 0};
  const int maximos[3] = {23, 59, 59};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // For "3:15" the first pass reads 3 and steps over the colon, the second reads 15 and meets
    // the end: 3 h 15 min, with the seconds left at 0. "3:" fails here on the second pass, as no
    // digit follows.
    if (!FLeCampo(texto, pos, maximos[i], campos[i])) throw EErroConversao("'" + texto + "' não é uma hora válida");
    if (pos == texto.size()) break;
    if (i == 2 || texto[pos] != ':') throw EErroConversao("'" + texto + "' não é uma hora válida");
    ++pos;
  }
  return std::chrono::hours{campos[0]} + std::chrono::minutes{campos[1]} + std::chrono::seconds{campos[2]};
}

TDmGerenciadorSistema::TDmGerenciadorSistema(std::string diretorio, TRelogioLocal relogio)
    : tmrReinicializacao_(std::make_unique<TTemporizador>(IntervaloReinicializacao,
                                                          [this] { tmrReinicializacaoTimer(); })),
      Diretorio_(diretorio.empty() ? FCaminhoAplicacao() : std::move(diretorio)),
      Relogio_(relogio ? std::move(relogio) : TRelogioLocal(FDataHoraAtual)) {
  if (TLacoMensagens* laco = TLacoMensagens::FAtual()) Laco_ = laco->Endereco();
}

TDmGerenciadorSistema::~TDmGerenciadorSistema() { DataModuleDestroy(); }

void TDmGerenciadorSistema::DataModuleDestroy() { Configuracao_.reset(); }

void TDmGerenciadorSistema::PLeIni() {
  // The directory is put straight before the file name, so it must end in a separator.
  Configuracao_ = std::make_unique<TIniMemoria>(TIniMemoria::FCarrega(Diretorio_ + "Sentrova.ini"));
  HoraReinicializacao_ = FSemBrancos(Configuracao_->LeString("RESTART", "TIME", ""));
  MomentoReferencia_ = Relogio_();
}

void TDmGerenciadorSistema::PInicializa() {
  FLog().PInfo(this, "Inicializando gerenciador do sistema");
  PLeIni();
  if (HoraReinicializacao_.empty()) {
    FLog().PInfo(this, "Nenhuma reinicialização agendada.");
    return;
  }
  TDataHora proxima = GetProximaInicializacao();
  FLog().PInfo(this, "Reinicialização agendada para " + FFormataDataHora(proxima));
  tmrReinicializacao_->SetAtivo(true);
}

TDataHora TDmGerenciadorSistema::GetProximaInicializacao() {
  if (HoraReinicializacao_.empty()) return TDataHora{};
  if (ProximaInicializacao_ != TDataHora{} && ProximaInicializacao_ > MomentoReferencia_)
    return ProximaInicializacao_;
  std::chrono::milliseconds hora = FConverteHora(HoraReinicializacao_);
  // With TIME 03:00 and a reference of Monday 10:00, Monday's 03:00 is not after the reference, so
  // the loop gives Tuesday 03:00. A moment equal to the reference also moves on a day.
  TDataHora proxima = std::chrono::floor<std::chrono::days>(Relogio_()) + hora;
  while (!(proxima > MomentoReferencia_)) proxima += std::chrono::days{1};
  ProximaInicializacao_ = proxima;
  return ProximaInicializacao_;
}

void TDmGerenciadorSistema::tmrReinicializacaoTimer() {
  try {
    if (HoraReinicializacao_.empty()) return;
    TDataHora proxima = GetProximaInicializacao();
    TDataHora agora = Relogio_();
    if (agora < proxima) return;
    FLog().PInfo(this, "Reiniciando o sistema às " + FFormataDataHora(agora));
    // Moved before the request, so that one that fails to start is not repeated at the next tick:
    // the kept moment no longer lies after the reference, and the next call computes a new one.
    MomentoReferencia_ = Relogio_();
    PRequisitaReinicializacao();
  } catch (const std::exception& e) {
    FLog().PErroExcecao(this, e);
  }
}

void TDmGerenciadorSistema::PRequisitaReinicializacao() {
  // The outcome names the scheduler as its sender without touching it: the
  // scheduler may be gone by then.
  struct TRemetente : TObjeto {
    const char* ClassName() const override { return "TDmGerenciadorSistema"; }
  };
  auto remetente = std::make_shared<TRemetente>();
  // A copy of the shared pointer, as the outcome may run after the scheduler and its own
  // Pendentes_ are gone.
  std::shared_ptr<std::atomic<int>> pendentes = Pendentes_;
  auto desfecho = [remetente, pendentes](bool aceito) {
    if (!aceito) FLog().PAlerta(remetente.get(), "Reinicialização falhou.");
    --*pendentes;
  };
  // Raised before the thread starts, so a quick outcome cannot take the count below zero.
  ++*pendentes;
  // The thread is not kept: a request that never ends must not hold up the
  // end of the service either. Once the loop is gone (the service has
  // stopped), an outcome is dropped. A thread that cannot be made fails the
  // tick, which logs it.
  try {
    std::thread([laco = Laco_, desfecho] {
      bool aceito = FReiniciaMaquina();
      if (laco.Definido())
        laco.Posta([desfecho, aceito] { desfecho(aceito); });
      else
        desfecho(aceito);
    }).detach();
  } catch (...) {
    --*pendentes;
    throw;
  }
}

bool TDmGerenciadorSistema::WindowsExit(int flags) {
  // Tests one bit: flags 6 (2 + 4) asks for a restart, while flags 1 returns false without calling
  // the system.
  if ((flags & EwxReboot) == 0) return false;
  return FReiniciaMaquina();
}
