#include "common/ConexaoServicos.h"

#include <array>

#include "common/Errors.h"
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
constexpr size_t TamanhoResposta = 32000;

// A status vector reports a failure when it reads {1, code != 0, ...}.
bool FFalhou(const VetorStatus& status) { return status[0] == 1 && status[1] != 0; }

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

TConexaoServicos::TConexaoServicos() : rotinas_(std::make_unique<TRotinasCliente>()) {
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

std::vector<uint8_t> TConexaoServicos::FMontaParametros() const {
  std::vector<uint8_t> spb{VersaoParametros, VersaoAtual};
  auto acrescenta = [&spb](uint8_t item, const std::string& valor, const char* nome) {
    if (valor.empty()) return;
    if (valor.size() > 255) throw EErro(std::string(nome) + " longo demais para o Services Manager");
    spb.push_back(item);
    spb.push_back(static_cast<uint8_t>(valor.size()));
    spb.insert(spb.end(), valor.begin(), valor.end());
  };
  acrescenta(ParametroUsuario, usuario_, "Nome de usuário");
  acrescenta(ParametroSenha, senha_, "Senha");
  return spb;
}

void TConexaoServicos::Conecta() {
  Desconecta();
  std::vector<uint8_t> spb = FMontaParametros();
  std::string nome = servidor_ + ":service_mgr";
  VetorStatus status{};
  HandleCliente servico = 0;
  rotinas_->isc_service_attach(status.data(), static_cast<unsigned short>(nome.size()), nome.data(), &servico,
                               static_cast<unsigned short>(spb.size()), reinterpret_cast<const char*>(spb.data()));
  if (FFalhou(status)) PFalha(status.data());
  servico_ = servico;
}

void TConexaoServicos::Desconecta() {
  if (servico_ == 0) return;
  VetorStatus status{};
  HandleCliente servico = servico_;
  servico_ = 0;
  rotinas_->isc_service_detach(status.data(), &servico);
  if (FFalhou(status)) PFalha(status.data());
}

void TConexaoServicos::PConsulta(const uint8_t* pedido, uint16_t tamanho, std::vector<uint8_t>& resposta) {
  resposta.assign(TamanhoResposta, 0);
  VetorStatus status{};
  rotinas_->isc_service_query(status.data(), &servico_, nullptr, 0, nullptr, tamanho,
                              reinterpret_cast<const char*>(pedido), static_cast<unsigned short>(resposta.size()),
                              reinterpret_cast<char*>(resposta.data()));
  if (!FFalhou(status)) return;
  // The failed call's message goes out; a failed detach after it adds nothing.
  HandleCliente servico = servico_;
  servico_ = 0;
  VetorStatus statusDesanexa{};
  rotinas_->isc_service_detach(statusDesanexa.data(), &servico);
  PFalha(status.data());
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
  static constexpr uint8_t Pedido[] = {ItensServico::Paralisacao};
  char resultado[2];
  VetorStatus status{};
  rotinas_->isc_service_query(status.data(), &servico_, nullptr, 0, nullptr, sizeof Pedido,
                              reinterpret_cast<const char*>(Pedido), sizeof resultado, resultado);
}

void TConexaoServicos::PFalha(const intptr_t* status) {
  const StatusCliente* cursor = status;
  std::string mensagem;
  char linha[1024];
  while (rotinas_->fb_interpret(linha, sizeof linha, &cursor) > 0) {
    if (!mensagem.empty()) mensagem += mensagem.back() == '.' ? " " : ". ";
    mensagem += linha;
  }
  if (mensagem.empty()) mensagem = "Falha sem mensagem da biblioteca cliente do Firebird";
  throw EErroFirebird(mensagem);
}
