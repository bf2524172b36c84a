#include "common/ConexaoServicos.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/ChamadaComPrazo.h"
#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "platform/Biblioteca.h"

// The client library's types, as its binary interface defines them: status
// words are pointer-sized, handles are 32-bit unsigned.
using StatusCliente = intptr_t;
using HandleCliente = uint32_t;
constexpr size_t TamanhoStatus = 20;
using VetorStatus = std::array<StatusCliente, TamanhoStatus>;

struct TRotinasCliente {
  using FnAnexa = StatusCliente(SENTROVA_CHAMADA_API*)(StatusCliente*, unsigned short, const char*,
                                                      HandleCliente*, unsigned short, const char*);
  using FnConsulta = StatusCliente(SENTROVA_CHAMADA_API*)(StatusCliente*, HandleCliente*, HandleCliente*,
                                                         unsigned short, const char*, unsigned short,
                                                         const char*, unsigned short, char*);
  using FnDesanexa = StatusCliente(SENTROVA_CHAMADA_API*)(StatusCliente*, HandleCliente*);
  using FnInterpreta = int32_t(SENTROVA_CHAMADA_API*)(char*, unsigned int, const StatusCliente**);

  FnAnexa isc_service_attach = nullptr;
  FnConsulta isc_service_query = nullptr;
  FnDesanexa isc_service_detach = nullptr;
  FnInterpreta fb_interpret = nullptr;
};

namespace {

constexpr uint8_t VersaoParametros = 2;    // isc_spb_version
constexpr uint8_t VersaoAtual = 2;         // isc_spb_current_version
constexpr uint8_t ParametroUsuario = 28;   // isc_spb_user_name
constexpr uint8_t ParametroSenha = 29;     // isc_spb_password
constexpr uint8_t ParametroPrazo = 57;     // isc_spb_connect_timeout, in seconds
constexpr size_t TamanhoResposta = 32000;

// How much longer than the deadline an attach may take before it is given
// up. The client library's connect timeout ends an attach that the server
// never accepts; past that point the library waits for as long as the
// server takes, and a live server delays some refused logins by 8 s (every
// fourth from one address, as Firebird 3 does). Giving the attach up before
// that would take a refusal for a hung server.
constexpr std::chrono::seconds FolgaAnexacao{9};
constexpr std::chrono::milliseconds ToleranciaRelogio{100};

// A status vector reports a failure when it reads {1, code != 0, ...}.
bool FFalhou(const VetorStatus& status) { return status[0] == 1 && status[1] != 0; }

// The error codes of a status vector: the word after each isc_arg_gds.
std::vector<intptr_t> FCodigos(const intptr_t* status) {
  constexpr intptr_t ArgFim = 0, ArgCodigo = 1, ArgTextoComTamanho = 3;
  std::vector<intptr_t> codigos;
  size_t i = 0;
  while (i + 1 < TamanhoStatus && status[i] != ArgFim) {
    if (status[i] == ArgCodigo) codigos.push_back(status[i + 1]);
    i += status[i] == ArgTextoComTamanho ? 3 : 2;
  }
  return codigos;
}

// What a call on the executor's thread reads and writes. It belongs to the
// call, so that a call given up still has it when it returns.
struct TDadosChamada {
  VetorStatus status{};
  HandleCliente servico = 0;
  std::vector<uint8_t> resposta;
};

template <typename Fn>
void PResolve(const TBiblioteca& biblioteca, const char* nome, Fn& destino) {
  std::string erro;
  void* endereco = biblioteca.FRotina(nome, erro);
  if (endereco == nullptr)
    throw EErro("A biblioteca cliente do Firebird \"" + biblioteca.Nome() + "\" não tem a rotina " + nome +
                ": " + erro);
  destino = reinterpret_cast<Fn>(endereco);
}

// Walks an answer buffer; every read checks its bounds.
class TLeitorResposta {
public:
  TLeitorResposta(const uint8_t* dados, size_t tamanho) : dados_(dados), tamanho_(tamanho) {}

  bool Fim() const { return pos_ >= tamanho_; }
  size_t Posicao() const { return pos_; }
  uint8_t Espia() const { return dados_[pos_]; }

  uint8_t FByte() {
    PExige(1);
    return dados_[pos_++];
  }
  int32_t FInteiro() {
    PExige(4);
    uint32_t v = uint32_t(dados_[pos_]) | uint32_t(dados_[pos_ + 1]) << 8 | uint32_t(dados_[pos_ + 2]) << 16 |
                 uint32_t(dados_[pos_ + 3]) << 24;
    pos_ += 4;
    return static_cast<int32_t>(v);
  }
  std::string FTexto() {
    PExige(2);
    size_t n = size_t(dados_[pos_]) | size_t(dados_[pos_ + 1]) << 8;
    pos_ += 2;
    PExige(n);
    std::string texto(reinterpret_cast<const char*>(dados_ + pos_), n);
    pos_ += n;
    return texto;
  }

  [[noreturn]] void PItemInesperado(size_t posicao, uint8_t item) const {
    throw EErroAnalise("Resposta inesperada do Services Manager: item " + std::to_string(item) +
                       " na posição " + std::to_string(posicao));
  }

private:
  void PExige(size_t n) const {
    if (pos_ > tamanho_ || tamanho_ - pos_ < n)
      throw EErroAnalise("Resposta do Services Manager termina no meio de um item (posição " +
                         std::to_string(pos_) + ")");
  }

  const uint8_t* dados_;
  size_t tamanho_;
  size_t pos_ = 0;
};

// The answer ends with isc_info_end, or with the buffer when it is full.
void PExigeFimResposta(TLeitorResposta& leitor) {
  if (leitor.Fim()) return;
  size_t posicao = leitor.Posicao();
  uint8_t item = leitor.FByte();
  if (item != ItensServico::Fim) leitor.PItemInesperado(posicao, item);
}

}  // namespace

void PAnalisaRespostaBancos(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info) {
  TLeitorResposta leitor(resposta, tamanho);
  size_t posicao = leitor.Posicao();
  uint8_t item = leitor.FByte();
  if (item != ItensServico::InfoBancos) leitor.PItemInesperado(posicao, item);
  info.NumConexoes = 0;
  info.NumBancos = 0;
  info.Bancos.clear();
  for (;;) {
    posicao = leitor.Posicao();
    item = leitor.FByte();
    if (item == ItensServico::FimGrupo) break;
    switch (item) {
      case ItensServico::NumConexoes: info.NumConexoes = leitor.FInteiro(); break;
      case ItensServico::NumBancos: info.NumBancos = leitor.FInteiro(); break;
      case ItensServico::NomeBanco: info.Bancos.push_back(leitor.FTexto()); break;
      default: leitor.PItemInesperado(posicao, item);
    }
  }
  PExigeFimResposta(leitor);
}

void PAnalisaRespostaVersao(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info) {
  TLeitorResposta leitor(resposta, tamanho);
  while (!leitor.Fim() && leitor.Espia() != ItensServico::Fim) {
    size_t posicao = leitor.Posicao();
    uint8_t item = leitor.FByte();
    switch (item) {
      case ItensServico::VersaoServico: info.VersaoServico = leitor.FInteiro(); break;
      case ItensServico::VersaoServidor: info.VersaoServidor = leitor.FTexto(); break;
      case ItensServico::Implementacao: info.Implementacao = leitor.FTexto(); break;
      default: leitor.PItemInesperado(posicao, item);
    }
  }
}

std::chrono::seconds FConvertePrazo(const std::string& texto) {
  const std::optional<int> segundos = FNumeroSoDigitos(texto);
  if (!segundos || *segundos < 1)
    throw EErroConversao("'" + texto + "' não é um prazo válido (um número inteiro positivo de segundos)");
  return std::chrono::seconds(*segundos);
}

TConexaoServicos::TConexaoServicos()
    : rotinas_(std::make_unique<TRotinasCliente>()), executor_(std::make_unique<TExecutorComPrazo>()) {
  std::string nome = FNomeBibliotecaClienteFirebird();
  std::string erro;
  biblioteca_ = TBiblioteca::FCarrega(nome, erro);
  if (!biblioteca_)
    throw EErro("Não foi possível carregar a biblioteca cliente do Firebird \"" + nome + "\": " + erro);
  PResolve(*biblioteca_, "isc_service_attach", rotinas_->isc_service_attach);
  PResolve(*biblioteca_, "isc_service_query", rotinas_->isc_service_query);
  PResolve(*biblioteca_, "isc_service_detach", rotinas_->isc_service_detach);
  PResolve(*biblioteca_, "fb_interpret", rotinas_->fb_interpret);
}

TConexaoServicos::~TConexaoServicos() {
  try {
    Desconecta();
  } catch (const EErro&) {
    // The attachment is gone either way; nobody is left to tell.
  }
}

void TConexaoServicos::SetPrazo(std::chrono::seconds prazo) {
  prazo_ = prazo < std::chrono::seconds(1) ? std::chrono::seconds(1) : prazo;
}

void TConexaoServicos::PValidaCredencial(const std::string& usuario, const std::string& senha) {
  if (usuario.size() > 255) throw EErro("Nome de usuário longo demais para o Services Manager");
  if (senha.size() > 255) throw EErro("Senha longa demais para o Services Manager");
}

std::vector<uint8_t> TConexaoServicos::FMontaParametros() const {
  std::vector<uint8_t> spb{VersaoParametros, VersaoAtual};
  auto acrescenta = [&spb](uint8_t item, const std::string& valor, const char* rotulo) {
    if (valor.empty()) return;
    if (valor.size() > 255) throw EErro(std::string(rotulo) + " demais para o Services Manager");
    spb.push_back(item);
    spb.push_back(static_cast<uint8_t>(valor.size()));
    spb.insert(spb.end(), valor.begin(), valor.end());
  };
  acrescenta(ParametroUsuario, usuario_, "Nome de usuário longo");
  acrescenta(ParametroSenha, senha_, "Senha longa");
  const auto segundos = static_cast<uint32_t>(prazo_.count());
  spb.push_back(ParametroPrazo);
  spb.push_back(4);
  for (int i = 0; i < 4; ++i) spb.push_back(static_cast<uint8_t>(segundos >> (8 * i)));
  return spb;
}

void TConexaoServicos::Conecta() {
  Desconecta();
  std::vector<uint8_t> spb = FMontaParametros();
  std::string nome = servidor_ + ":service_mgr";
  auto dados = std::make_shared<TDadosChamada>();
  const TRotinasCliente rotinas = *rotinas_;
  const auto inicio = std::chrono::steady_clock::now();
  const auto prazo = std::chrono::duration_cast<std::chrono::milliseconds>(prazo_ + FolgaAnexacao);
  bool respondeu = executor_->FExecuta(
      [dados, rotinas, nome, spb] {
        rotinas.isc_service_attach(dados->status.data(), static_cast<unsigned short>(nome.size()), nome.data(),
                                   &dados->servico, static_cast<unsigned short>(spb.size()),
                                   reinterpret_cast<const char*>(spb.data()));
      },
      [dados, rotinas] {
        // An attach that succeeded after it was given up is undone.
        if (dados->servico == 0) return;
        VetorStatus status{};
        rotinas.isc_service_detach(status.data(), &dados->servico);
      },
      prazo);
  if (!respondeu) PSemResposta(prazo);
  if (FFalhou(dados->status)) {
    // The library's own connect timeout ends an attach at the deadline (its
    // timer and this clock may differ by a little).
    PFalha(dados->status.data(), std::chrono::steady_clock::now() - inicio >= prazo_ - ToleranciaRelogio);
  }
  servico_ = dados->servico;
}

void TConexaoServicos::Desconecta() {
  if (servico_ == 0) return;
  auto dados = std::make_shared<TDadosChamada>();
  dados->servico = servico_;
  servico_ = 0;
  const TRotinasCliente rotinas = *rotinas_;
  const auto prazo = std::chrono::duration_cast<std::chrono::milliseconds>(prazo_);
  bool respondeu = executor_->FExecuta(
      [dados, rotinas] { rotinas.isc_service_detach(dados->status.data(), &dados->servico); }, nullptr, prazo);
  if (!respondeu) PSemResposta(prazo);
  if (FFalhou(dados->status)) PFalha(dados->status.data(), false);
}

void TConexaoServicos::PConsulta(const uint8_t* pedido, uint16_t tamanho, std::vector<uint8_t>& resposta) {
  auto dados = std::make_shared<TDadosChamada>();
  dados->servico = servico_;
  dados->resposta.assign(TamanhoResposta, 0);
  const TRotinasCliente rotinas = *rotinas_;
  std::vector<uint8_t> itens(pedido, pedido + tamanho);
  auto desanexa = [dados, rotinas] {
    HandleCliente servico = dados->servico;
    VetorStatus status{};
    rotinas.isc_service_detach(status.data(), &servico);
  };
  const auto prazo = std::chrono::duration_cast<std::chrono::milliseconds>(prazo_);
  bool respondeu = executor_->FExecuta(
      [dados, rotinas, itens] {
        rotinas.isc_service_query(dados->status.data(), &dados->servico, nullptr, 0, nullptr,
                                  static_cast<unsigned short>(itens.size()),
                                  reinterpret_cast<const char*>(itens.data()),
                                  static_cast<unsigned short>(dados->resposta.size()),
                                  reinterpret_cast<char*>(dados->resposta.data()));
      },
      desanexa, prazo);
  if (!respondeu) {
    // The attachment goes with the call given up: its thread detaches it
    // once the call returns.
    servico_ = 0;
    PSemResposta(prazo);
  }
  if (!FFalhou(dados->status)) {
    resposta = std::move(dados->resposta);
    return;
  }
  // The failed call's message goes out; a failed detach after it adds nothing.
  servico_ = 0;
  executor_->FExecuta(desanexa, nullptr, prazo);
  PFalha(dados->status.data(), false);
}

void TConexaoServicos::BuscaInformacoes() {
  static constexpr uint8_t PedidoBancos[] = {ItensServico::InfoBancos};
  static constexpr uint8_t PedidoVersao[] = {ItensServico::VersaoServico, ItensServico::VersaoServidor,
                                             ItensServico::Implementacao};
  TInformacoesServidor novo;
  std::vector<uint8_t> resposta;
  PConsulta(PedidoBancos, sizeof PedidoBancos, resposta);
  PAnalisaRespostaBancos(resposta.data(), resposta.size(), novo);
  PConsulta(PedidoVersao, sizeof PedidoVersao, resposta);
  PAnalisaRespostaVersao(resposta.data(), resposta.size(), novo);
  info_ = std::move(novo);
}

void TConexaoServicos::EnviaParalisacao() {
  auto dados = std::make_shared<TDadosChamada>();
  dados->servico = servico_;
  dados->resposta.assign(2, 0);
  const TRotinasCliente rotinas = *rotinas_;
  bool respondeu = executor_->FExecuta(
      [dados, rotinas] {
        static constexpr uint8_t Pedido[] = {ItensServico::Paralisacao};
        rotinas.isc_service_query(dados->status.data(), &dados->servico, nullptr, 0, nullptr, sizeof Pedido,
                                  reinterpret_cast<const char*>(Pedido),
                                  static_cast<unsigned short>(dados->resposta.size()),
                                  reinterpret_cast<char*>(dados->resposta.data()));
      },
      [dados, rotinas] {
        VetorStatus status{};
        rotinas.isc_service_detach(status.data(), &dados->servico);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(prazo_));
  // A server that does not answer keeps the attachment with the call given up.
  if (!respondeu) servico_ = 0;
}

void TConexaoServicos::PSemResposta(std::chrono::milliseconds prazo) const {
  const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(prazo).count();
  throw EErroFirebird("O Services Manager \"" + servidor_ + "\" não respondeu em " + std::to_string(segundos) +
                          " s",
                      {}, true);
}

void TConexaoServicos::PFalha(const intptr_t* status, bool semResposta) {
  const StatusCliente* cursor = status;
  std::string mensagem;
  char linha[1024];
  while (rotinas_->fb_interpret(linha, sizeof linha, &cursor) > 0) {
    if (!mensagem.empty()) mensagem += mensagem.back() == '.' ? " " : ". ";
    mensagem += linha;
  }
  if (mensagem.empty()) mensagem = "Falha sem mensagem da biblioteca cliente do Firebird";
  std::vector<intptr_t> codigos = FCodigos(status);
  // A refused login is an answer, however long the server took to give it.
  const bool recusado = std::find(codigos.begin(), codigos.end(), CodigosFirebird::LoginRecusado) != codigos.end();
  throw EErroFirebird(mensagem, std::move(codigos), semResposta && !recusado);
}
