#include "common/ConexaoServicos.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "common/ChamadaComPrazo.h"
#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "platform/Biblioteca.h"
#include "platform/FaltaRecurso.h"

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
constexpr uint8_t ParametroUtf8 = 118;     // isc_spb_utf8_filename: the texts are UTF-8 already
constexpr size_t TamanhoResposta = 32000;
constexpr size_t TamanhoMaximoCredencial = 255;

// How much longer than the deadline an attach may take when the connection
// waits out the server's delay of a refused login. The client library's
// connect timeout ends an attach that the server never accepts; past that
// point the library waits for as long as the server takes, and a live server
// delays some refused logins by 8 s (every fourth from one address, as
// Firebird 3 does).
constexpr std::chrono::seconds FolgaAnexacao{9};
// An attach is given up this much after the deadline, so that the client
// library's own connect timeout, which ends it at the deadline, comes first
// (its timer and this clock may differ by a little).
constexpr std::chrono::milliseconds ToleranciaRelogio{100};

// Codes of the status vector that say the call failed on this side.
constexpr intptr_t CodigoTransliteracao = 335544565;  // isc_transliteration_failed
constexpr intptr_t CodigoSemMemoria = 335544430;      // isc_virmemexh

// A status vector reports a failure when it reads {1, code != 0, ...}.
bool FFalhou(const VetorStatus& status) { return status[0] == 1 && status[1] != 0; }

// The words of a status vector: pairs of an argument type and its value,
// up to isc_arg_end (a counted string, type 3, has two values).
struct TArgumentoStatus {
  intptr_t tipo;
  intptr_t valor;
};
std::vector<TArgumentoStatus> FArgumentos(const intptr_t* status) {
  constexpr intptr_t ArgFim = 0, ArgTextoComTamanho = 3;
  std::vector<TArgumentoStatus> argumentos;
  size_t i = 0;
  while (i + 1 < TamanhoStatus && status[i] != ArgFim) {
    argumentos.push_back({status[i], status[i + 1]});
    i += status[i] == ArgTextoComTamanho ? 3 : 2;
  }
  return argumentos;
}

// The error codes of a status vector: the word after each isc_arg_gds.
std::vector<intptr_t> FCodigos(const std::vector<TArgumentoStatus>& argumentos) {
  constexpr intptr_t ArgCodigo = 1;
  std::vector<intptr_t> codigos;
  for (const TArgumentoStatus& a : argumentos)
    if (a.tipo == ArgCodigo) codigos.push_back(a.valor);
  return codigos;
}

// Whether a failed call's status says that it failed on this side: the
// library could not convert a text for the server, ran out of memory, or
// reports an OS error that is this process's own shortage.
bool FStatusDeFalhaLocal(const std::vector<TArgumentoStatus>& argumentos, const std::vector<intptr_t>& codigos) {
  constexpr intptr_t ArgUnix = 7, ArgWin32 = 17;
  for (intptr_t codigo : codigos)
    if (codigo == CodigoTransliteracao || codigo == CodigoSemMemoria) return true;
  for (const TArgumentoStatus& a : argumentos)
    if ((a.tipo == ArgUnix || a.tipo == ArgWin32) && FErroSistemaFaltaRecurso(a.valor)) return true;
  return false;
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
    throw EErroFirebird("A biblioteca cliente do Firebird \"" + biblioteca.Nome() + "\" não tem a rotina " +
                            nome + ": " + erro,
                        {}, false, true);
  destino = reinterpret_cast<Fn>(endereco);
}

}  // namespace

// One load of the client library: its routines, and how many holds on it
// are out (TUsoCliente). Shut down and unloaded when the last hold on it is
// gone, when it may be unloaded at all.
struct TCargaCliente {
  using FnEncerra = int(SENTROVA_CHAMADA_API*)(unsigned int, int);

  std::unique_ptr<TBiblioteca> Biblioteca;
  TRotinasCliente Rotinas;
  FnEncerra fb_shutdown = nullptr;  // set only where the library is unloaded
  std::atomic<long> Usos{0};

  ~TCargaCliente() {
    // fb_shutrsn_app_stopped; no connection is left, so it returns at once.
    constexpr int MotivoAplicacaoParada = -3;
    if (fb_shutdown != nullptr) fb_shutdown(0, MotivoAplicacaoParada);
  }
};

TUsoCliente::TUsoCliente(std::shared_ptr<TCargaCliente> carga) : carga_(std::move(carga)) {
  if (carga_) carga_->Usos.fetch_add(1, std::memory_order_relaxed);
}
TUsoCliente::TUsoCliente(const TUsoCliente& outro) : TUsoCliente(outro.carga_) {}
TUsoCliente& TUsoCliente::operator=(TUsoCliente outro) {
  std::swap(carga_, outro.carga_);
  return *this;
}
TUsoCliente::~TUsoCliente() {
  // Release: what the holder did in the library comes before the unload
  // that may follow once the count reads 0.
  if (carga_) carga_->Usos.fetch_sub(1, std::memory_order_release);
}
const TRotinasCliente& TUsoCliente::Rotinas() const { return carga_->Rotinas; }

TClienteFirebird& TClienteFirebird::FInstancia() {
  // Never destroyed: at the process's end the library is left to its own
  // end handlers, as a library loaded once always was.
  static TClienteFirebird* const cliente = new TClienteFirebird;
  return *cliente;
}

TUsoCliente TClienteFirebird::FUsa(bool anexacao) {
  std::lock_guard<std::mutex> trava(mutex_);
  // Every hold is taken here, under the lock, from one that is out or from
  // this one: a count read as 0 stays 0 until the lock is given up.
  if (carga_ && anexacao && anexacoes_ >= limiteAnexacoes_ && carga_->fb_shutdown != nullptr &&
      carga_->Usos.load(std::memory_order_acquire) == 0) {
    carga_.reset();
    // The unloaded library's message file stays open otherwise, one
    // descriptor more at each reload.
    PFechaArquivosTerminadosEm("/firebird.msg");
    ++recargas_;
  }
  if (!carga_) {
    carga_ = FCarrega();
    anexacoes_ = 0;
  }
  if (anexacao) ++anexacoes_;
  return TUsoCliente(carga_);
}

void TClienteFirebird::SetLimiteAnexacoes(unsigned long limite) {
  std::lock_guard<std::mutex> trava(mutex_);
  limiteAnexacoes_ = limite;
}

unsigned long TClienteFirebird::Recargas() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return recargas_;
}

std::shared_ptr<TCargaCliente> TClienteFirebird::FCarrega() {
  const std::string nome = FNomeBibliotecaClienteFirebird();
  const bool recarregavel = FClienteFirebirdRecarregavel();
  std::string erro;
  auto carga = std::make_shared<TCargaCliente>();
  carga->Biblioteca = TBiblioteca::FCarrega(nome, erro, recarregavel);
  if (!carga->Biblioteca)
    throw EErroFirebird("Não foi possível carregar a biblioteca cliente do Firebird \"" + nome + "\": " + erro, {},
                        false, true);
  TRotinasCliente& rotinas = carga->Rotinas;
  PResolve(*carga->Biblioteca, "isc_service_attach", rotinas.isc_service_attach);
  PResolve(*carga->Biblioteca, "isc_service_query", rotinas.isc_service_query);
  PResolve(*carga->Biblioteca, "isc_service_detach", rotinas.isc_service_detach);
  PResolve(*carga->Biblioteca, "fb_interpret", rotinas.fb_interpret);
  // Without its shut-down routine a library is never unloaded.
  if (recarregavel) {
    std::string semRotina;
    carga->fb_shutdown = reinterpret_cast<TCargaCliente::FnEncerra>(carga->Biblioteca->FRotina("fb_shutdown", semRotina));
  }
  return carga;
}

namespace {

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

// The items of request 50's group, after its 50, up to its 127.
void PLeGrupoBancos(TLeitorResposta& leitor, TInformacoesServidor& info) {
  info.NumConexoes = 0;
  info.NumBancos = 0;
  info.Bancos.clear();
  for (;;) {
    const size_t posicao = leitor.Posicao();
    const uint8_t item = leitor.FByte();
    if (item == ItensServico::FimGrupo) break;
    switch (item) {
      case ItensServico::NumConexoes: info.NumConexoes = leitor.FInteiro(); break;
      case ItensServico::NumBancos: info.NumBancos = leitor.FInteiro(); break;
      case ItensServico::NomeBanco: info.Bancos.push_back(leitor.FTexto()); break;
      default: leitor.PItemInesperado(posicao, item);
    }
  }
}

// One item of the answer to 54, 55 or 56.
bool FLeItemVersao(TLeitorResposta& leitor, uint8_t item, TInformacoesServidor& info) {
  switch (item) {
    case ItensServico::VersaoServico: info.VersaoServico = leitor.FInteiro(); return true;
    case ItensServico::VersaoServidor: info.VersaoServidor = leitor.FTexto(); return true;
    case ItensServico::Implementacao: info.Implementacao = leitor.FTexto(); return true;
  }
  return false;
}
}  // namespace

void PAnalisaRespostaBancos(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info) {
  TLeitorResposta leitor(resposta, tamanho);
  size_t posicao = leitor.Posicao();
  uint8_t item = leitor.FByte();
  if (item != ItensServico::InfoBancos) leitor.PItemInesperado(posicao, item);
  PLeGrupoBancos(leitor, info);
  PExigeFimResposta(leitor);
}

void PAnalisaRespostaInformacoes(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info) {
  TLeitorResposta leitor(resposta, tamanho);
  bool bancos = false;
  while (!leitor.Fim() && leitor.Espia() != ItensServico::Fim) {
    const size_t posicao = leitor.Posicao();
    const uint8_t item = leitor.FByte();
    if (item == ItensServico::InfoBancos) {
      PLeGrupoBancos(leitor, info);
      bancos = true;
    } else if (!FLeItemVersao(leitor, item, info)) {
      leitor.PItemInesperado(posicao, item);
    }
  }
  if (!bancos)
    throw EErroAnalise("Resposta do Services Manager sem o item " + std::to_string(ItensServico::InfoBancos));
}

void PAnalisaRespostaVersao(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info) {
  TLeitorResposta leitor(resposta, tamanho);
  while (!leitor.Fim() && leitor.Espia() != ItensServico::Fim) {
    size_t posicao = leitor.Posicao();
    uint8_t item = leitor.FByte();
    if (!FLeItemVersao(leitor, item, info)) leitor.PItemInesperado(posicao, item);
  }
}

std::chrono::seconds FConvertePrazo(const std::string& texto) {
  const std::optional<int> segundos = FNumeroSoDigitos(texto);
  if (!segundos || *segundos < 1)
    throw EErroConversao("'" + texto + "' não é um prazo válido (um número inteiro positivo de segundos)");
  return std::chrono::seconds(*segundos);
}

TConexaoServicos::TConexaoServicos()
    : executor_(std::make_unique<TExecutorComPrazo>()) {
  // Loads the library now, so that a connection that cannot work fails here.
  TClienteFirebird::FInstancia().FUsa(false);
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
  auto valida = [](const std::string& valor, const char* rotulo) {
    if (valor.size() > TamanhoMaximoCredencial)
      throw EErroFirebird(std::string(rotulo) + " demais para o Services Manager (" + std::to_string(valor.size()) +
                              " bytes; no máximo " + std::to_string(TamanhoMaximoCredencial) + ")",
                          {}, false, true);
  };
  valida(usuario, "Nome de usuário longo");
  valida(senha, "Senha longa");
}

std::vector<uint8_t> TConexaoServicos::FMontaParametros() const {
  PValidaCredencial(usuario_, senha_);
  std::vector<uint8_t> spb{VersaoParametros, VersaoAtual};
  auto acrescenta = [&spb](uint8_t item, const std::string& valor) {
    if (valor.empty()) return;
    spb.push_back(item);
    spb.push_back(static_cast<uint8_t>(valor.size()));
    spb.insert(spb.end(), valor.begin(), valor.end());
  };
  acrescenta(ParametroUsuario, usuario_);
  acrescenta(ParametroSenha, senha_);
  if (FCredenciaisClienteFirebirdEmUtf8()) {
    spb.push_back(ParametroUtf8);
    spb.push_back(0);
  }
  const auto segundos = static_cast<uint32_t>(prazo_.count());
  spb.push_back(ParametroPrazo);
  spb.push_back(4);
  for (int i = 0; i < 4; ++i) spb.push_back(static_cast<uint8_t>(segundos >> (8 * i)));
  return spb;
}

std::chrono::milliseconds TConexaoServicos::FPrazoAnexacao() const {
  return prazo_ + (folgaRecusa_ ? std::chrono::milliseconds(FolgaAnexacao) : ToleranciaRelogio);
}

bool TConexaoServicos::FExecuta(std::function<void()> chamada, std::function<void()> aoRetornarTarde,
                                std::chrono::milliseconds prazo) {
  try {
    return executor_->FExecuta(std::move(chamada), std::move(aoRetornarTarde), prazo);
  } catch (const std::system_error& e) {
    throw EErroFirebird("Não foi possível criar a thread de uma chamada ao Services Manager \"" + servidor_ +
                            "\": " + e.what(),
                        {}, false, true);
  }
}

void TConexaoServicos::Conecta() {
  Desconecta();
  std::vector<uint8_t> spb = FMontaParametros();
  std::string nome = servidor_ + ":service_mgr";
  auto dados = std::make_shared<TDadosChamada>();
  const TUsoCliente uso = TClienteFirebird::FInstancia().FUsa(true);
  const TRotinasCliente rotinas = uso.Rotinas();
  const auto inicio = std::chrono::steady_clock::now();
  const auto prazo = FPrazoAnexacao();
  bool respondeu = FExecuta(
      [dados, rotinas, uso, nome, spb] {
        rotinas.isc_service_attach(dados->status.data(), static_cast<unsigned short>(nome.size()), nome.data(),
                                   &dados->servico, static_cast<unsigned short>(spb.size()),
                                   reinterpret_cast<const char*>(spb.data()));
      },
      [dados, rotinas, uso] {
        // An attach that succeeded after it was given up is undone.
        if (dados->servico == 0) return;
        VetorStatus status{};
        rotinas.isc_service_detach(status.data(), &dados->servico);
      },
      prazo);
  if (!respondeu) PSemResposta(prazo);
  if (FFalhou(dados->status)) {
    // The library's own connect timeout ends an attach at the deadline.
    PFalha(uso, dados->status.data(), std::chrono::steady_clock::now() - inicio >= prazo_ - ToleranciaRelogio);
  }
  servico_ = dados->servico;
  if (servico_ != 0) uso_ = uso;
}

void TConexaoServicos::Desconecta() {
  if (servico_ == 0) return;
  auto dados = std::make_shared<TDadosChamada>();
  dados->servico = servico_;
  servico_ = 0;
  const TUsoCliente uso = std::exchange(uso_, TUsoCliente());
  const TRotinasCliente rotinas = uso.Rotinas();
  bool respondeu = FExecuta(
      [dados, rotinas, uso] { rotinas.isc_service_detach(dados->status.data(), &dados->servico); }, nullptr,
      prazo_);
  if (!respondeu) PSemResposta(prazo_);
  if (FFalhou(dados->status)) PFalha(uso, dados->status.data(), false);
}

TUsoCliente TConexaoServicos::FUsoAnexacao() const {
  // Detached, a call fails in the library like any call on a bad handle.
  return uso_ ? uso_ : TClienteFirebird::FInstancia().FUsa(false);
}

void TConexaoServicos::PConsulta(const uint8_t* pedido, uint16_t tamanho, std::vector<uint8_t>& resposta) {
  auto dados = std::make_shared<TDadosChamada>();
  dados->servico = servico_;
  dados->resposta.assign(TamanhoResposta, 0);
  const TUsoCliente uso = FUsoAnexacao();
  const TRotinasCliente rotinas = uso.Rotinas();
  std::vector<uint8_t> itens(pedido, pedido + tamanho);
  auto desanexa = [dados, rotinas, uso] {
    HandleCliente servico = dados->servico;
    VetorStatus status{};
    rotinas.isc_service_detach(status.data(), &servico);
  };
  bool respondeu = FExecuta(
      [dados, rotinas, uso, itens] {
        rotinas.isc_service_query(dados->status.data(), &dados->servico, nullptr, 0, nullptr,
                                  static_cast<unsigned short>(itens.size()),
                                  reinterpret_cast<const char*>(itens.data()),
                                  static_cast<unsigned short>(dados->resposta.size()),
                                  reinterpret_cast<char*>(dados->resposta.data()));
      },
      desanexa, prazo_);
  if (!respondeu) {
    // The attachment goes with the call given up: its thread detaches it
    // once the call returns.
    servico_ = 0;
    uso_ = TUsoCliente();
    PSemResposta(prazo_);
  }
  if (!FFalhou(dados->status)) {
    resposta = std::move(dados->resposta);
    return;
  }
  // The failed call's message goes out; a failed detach after it adds nothing.
  servico_ = 0;
  uso_ = TUsoCliente();
  FExecuta(desanexa, nullptr, prazo_);
  PFalha(uso, dados->status.data(), false);
}

void TConexaoServicos::BuscaInformacoes() {
  // The versions first: a list of databases too long for the answer cuts
  // only itself short.
  static constexpr uint8_t Pedido[] = {ItensServico::VersaoServico, ItensServico::VersaoServidor,
                                       ItensServico::Implementacao, ItensServico::InfoBancos};
  TInformacoesServidor novo;
  std::vector<uint8_t> resposta;
  PConsulta(Pedido, sizeof Pedido, resposta);
  PAnalisaRespostaInformacoes(resposta.data(), resposta.size(), novo);
  info_ = std::move(novo);
}

void TConexaoServicos::EnviaParalisacao() {
  auto dados = std::make_shared<TDadosChamada>();
  dados->servico = servico_;
  dados->resposta.assign(2, 0);
  const TUsoCliente uso = FUsoAnexacao();
  const TRotinasCliente rotinas = uso.Rotinas();
  bool respondeu = FExecuta(
      [dados, rotinas, uso] {
        static constexpr uint8_t Pedido[] = {ItensServico::Paralisacao};
        rotinas.isc_service_query(dados->status.data(), &dados->servico, nullptr, 0, nullptr, sizeof Pedido,
                                  reinterpret_cast<const char*>(Pedido),
                                  static_cast<unsigned short>(dados->resposta.size()),
                                  reinterpret_cast<char*>(dados->resposta.data()));
      },
      [dados, rotinas, uso] {
        VetorStatus status{};
        rotinas.isc_service_detach(status.data(), &dados->servico);
      },
      prazo_);
  // A server that does not answer keeps the attachment with the call given up.
  if (!respondeu) {
    servico_ = 0;
    uso_ = TUsoCliente();
  }
}

void TConexaoServicos::PSemResposta(std::chrono::milliseconds prazo) const {
  const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(prazo).count();
  throw EErroFirebird("O Services Manager \"" + servidor_ + "\" não respondeu em " + std::to_string(segundos) +
                          " s",
                      {}, true);
}

void TConexaoServicos::PFalha(const TUsoCliente& uso, const intptr_t* status, bool semResposta) {
  const StatusCliente* cursor = status;
  std::string mensagem;
  char linha[1024];
  while (uso.Rotinas().fb_interpret(linha, sizeof linha, &cursor) > 0) {
    if (!mensagem.empty()) mensagem += mensagem.back() == '.' ? " " : ". ";
    mensagem += linha;
  }
  if (mensagem.empty()) mensagem = "Falha sem mensagem da biblioteca cliente do Firebird";
  const std::vector<TArgumentoStatus> argumentos = FArgumentos(status);
  std::vector<intptr_t> codigos = FCodigos(argumentos);
  // A refused login is an answer, however long the server took to give it.
  const bool recusado = std::find(codigos.begin(), codigos.end(), CodigosFirebird::LoginRecusado) != codigos.end();
  // Out of descriptors, the library fails before it reaches the network
  // (its login step cannot open what it needs) and says only that the login
  // failed: whether this process has a descriptor left tells.
  const bool local = !recusado && (FStatusDeFalhaLocal(argumentos, codigos) || FSemDescritorLivre());
  throw EErroFirebird(mensagem, std::move(codigos), semResposta && !recusado && !local, local);
}
