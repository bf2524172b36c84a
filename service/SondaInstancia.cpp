#include "service/SondaInstancia.h"

#include <utility>

#include "common/Errors.h"
#include "common/Log.h"

TSondaInstancia::TTrabalhador::~TTrabalhador() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    fim_ = true;
  }
  sinal_.notify_all();
  if (fio_.joinable()) fio_.join();
}

void TSondaInstancia::TTrabalhador::PPede(std::function<void(TConexaoServicos&)> tarefa) {
  std::lock_guard<std::mutex> trava(mutex_);
  // The connection and the thread are made at the first probe, here, so
  // that a client library that cannot be loaded raises to the caller.
  if (!conexao_) conexao_ = std::make_unique<TConexaoServicos>();
  pendente_ = std::move(tarefa);
  if (!fio_.joinable()) fio_ = std::thread([this] { PExecuta(); });
  sinal_.notify_all();
}

void TSondaInstancia::TTrabalhador::PExecuta() {
  std::unique_lock<std::mutex> trava(mutex_);
  for (;;) {
    sinal_.wait(trava, [this] { return fim_ || pendente_; });
    if (fim_) return;
    std::function<void(TConexaoServicos&)> tarefa = std::move(pendente_);
    pendente_ = nullptr;
    trava.unlock();
    tarefa(*conexao_);
    trava.lock();
  }
}

TSondaInstancia::TSondaInstancia(std::string ID, const TObjeto* Remetente)
    : id_(std::move(ID)), remetente_(Remetente) {}

TSondaInstancia::~TSondaInstancia() = default;

bool TSondaInstancia::FolgaRecusa() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return folgaRecusa_;
}

void TSondaInstancia::PAvisaFalhaLocal(const std::string& texto) {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (falhaLocalAvisada_) return;
    falhaLocalAvisada_ = true;
  }
  FLog().PAlerta(remetente_, "Falha do próprio Sentrova ao sondar a instância \"" + id_ +
                                 "\" (o servidor não é julgado por ela): " + texto);
}

void TSondaInstancia::PRegistraResumo(const std::optional<std::string>& resumo) {
  if (resumo) FLog().PAlerta(remetente_, "Instância \"" + id_ + "\": " + *resumo);
}

void TSondaInstancia::PRegistraFalha(const EErroFirebird& e) {
  TResumoFalhas::TAcao acao;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    acao = resumo_.FFalha(e.what(), std::chrono::system_clock::now());
  }
  PRegistraResumo(acao.Resumo);
  // Logged here, on the thread that met the error: its stack is this thread's.
  if (acao.Completa) FLog().PAlertaComExcecao(remetente_, "Erro ao conectar ao banco", e);
}

void TSondaInstancia::PRegistraSucesso() {
  std::optional<std::string> resumo;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    resumo = resumo_.FFim(std::chrono::system_clock::now());
  }
  PRegistraResumo(resumo);
}

TResultadoSonda TSondaInstancia::FSonda(TConexaoServicos& conexao, const TCopiaRegistro& copia,
                                        std::chrono::seconds prazo, int tentativas, bool quieta, bool manter) {
  // Every probe begins detached: a former one may have left it attached.
  try {
    conexao.Desconecta();
  } catch (const EErroFirebird&) {
    // Detached all the same; the former probe's server is not this one's news.
  }
  conexao.SetPrazo(prazo);
  conexao.SetUsuario(copia.Usuario);
  conexao.SetSenha(copia.Senha);
  conexao.SetServidor(copia.URL + "/" + copia.Porta);
  conexao.SetFolgaRecusa(FolgaRecusa());
  TResultadoSonda resultado = TResultadoSonda::ForaDoAr;
  int restantes = tentativas;
  while (!conexao.Conectado() && restantes > 0) {
    try {
      conexao.Conecta();
    } catch (const EErroFirebird& e) {
      if (e.FalhaLocal()) {
        PAvisaFalhaLocal(e.what());
        return TResultadoSonda::FalhaLocal;
      }
      ++falhasDeAnexacao_;
      if (!quieta) PRegistraFalha(e);
      --restantes;
      // A refusal is the server's answer, and a server that did not answer
      // within the deadline will not answer the next attempt either.
      if (e.TemCodigo(CodigosFirebird::LoginRecusado)) {
        resultado = TResultadoSonda::Recusado;
        break;
      }
      if (e.SemResposta()) {
        resultado = TResultadoSonda::SemResposta;
        break;
      }
    } catch (const std::exception& e) {
      // Not the server's answer: the call failed on this side.
      PAvisaFalhaLocal(e.what());
      return TResultadoSonda::FalhaLocal;
    }
  }
  if (conexao.Conectado()) {
    resultado = TResultadoSonda::Ativo;
    PRegistraSucesso();
  }
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // The server was reached (or found unreachable): a later failure on
    // this side is news again.
    falhaLocalAvisada_ = false;
    if (resultado == TResultadoSonda::Ativo || resultado == TResultadoSonda::Recusado)
      folgaRecusa_ = resultado == TResultadoSonda::Recusado;
  }
  if (!manter) conexao.Desconecta();
  return resultado;
}

void TSondaInstancia::PVerifica(TCopiaRegistro copia, std::chrono::seconds prazo, int tentativas, bool quieta,
                                std::function<void(const TRelatoSonda&, std::exception_ptr)> aoConcluir) {
  verificacao_.PPede([this, copia = std::move(copia), prazo, tentativas, quieta,
                      aoConcluir = std::move(aoConcluir)](TConexaoServicos& conexao) {
    TRelatoSonda relato;
    relato.Inicio = std::chrono::system_clock::now();
    const auto inicio = std::chrono::steady_clock::now();
    std::exception_ptr erro;
    try {
      relato.Resultado = FSonda(conexao, copia, prazo, tentativas, quieta, true);
      if (relato.Resultado == TResultadoSonda::Ativo) {
        try {
          conexao.BuscaInformacoes();
          relato.Informacoes = conexao.Informacoes();
        } catch (const EErro&) {
          // The server attached: the verdict stands, without its information.
        }
      }
      // Attached: the detach's failure is the probe's error; the server answered.
      conexao.Desconecta();
    } catch (...) {
      erro = std::current_exception();
    }
    relato.Duracao =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - inicio);
    aoConcluir(relato, erro);
  });
}

void TSondaInstancia::PColeta(TCopiaRegistro copia, std::chrono::seconds prazo,
                              std::function<void(TStatusColetado)> aoConcluir) {
  pagina_.PPede([this, copia = std::move(copia), prazo, aoConcluir = std::move(aoConcluir)](TConexaoServicos& conexao) {
    TStatusColetado status;
    try {
      status.Ativo = FSonda(conexao, copia, prazo, 1, false, true) == TResultadoSonda::Ativo;
      if (status.Ativo) {
        conexao.BuscaInformacoes();
        status.Informacoes = conexao.Informacoes();
        conexao.Desconecta();
      }
    } catch (...) {
      status.Erro = std::current_exception();
    }
    aoConcluir(std::move(status));
  });
}
