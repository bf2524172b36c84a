// A connection to the Services Manager of one Firebird server, through the
// Firebird client library: attach, status fetch, shut-down request, detach.
//
// The client library is loaded once for the whole process, by the first
// connection made (EErroFirebird with FalhaLocal() when it cannot be loaded;
// the next connection tries again). The connection is created detached; the
// server name, user name and password are set before an attach. One
// connection is used by one thread at a time: callers that share one hold
// their own lock around it.
//
// A connection is meant to be kept: one per server, attached and detached
// again for every probe. Its calls run on one thread of its own that it keeps
// between calls, so a probe makes no thread; only a call given up at its
// deadline leaves its thread behind, and the next call makes a new one.
//
// Every call to the server ends within the connection's deadline (Prazo,
// default 3 s), also against a server that accepts TCP and never answers,
// and also in the login: the attach carries the client library's own
// connect timeout (isc_spb_connect_timeout), which ends it at the deadline
// while the server has not accepted it, and every call is given up at its
// deadline (an attach a tenth of a second later, so that the library's own
// timeout comes first). Only with FolgaRecusa() may an attach take longer,
// to wait out the server's delay of a refused login. A call given up raises
// EErroFirebird with SemResposta().
//
// A failure is EErroFirebird, and says which side it came from:
//   - the server refused the login: TemCodigo(CodigosFirebird::LoginRecusado);
//   - the server gave no answer in time: SemResposta();
//   - this side failed before the server could answer (a credential the
//     client cannot send, a text it cannot convert, no descriptor, no
//     memory, no thread, no client library): FalhaLocal();
//   - anything else (connection refused or reset, host unreachable, the
//     server's own errors): none of these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TRotinasCliente;
struct TCargaCliente;

// A hold on one load of the Firebird client library: while any is out, that
// load stays loaded. Every call into the library, and every attachment it
// made, holds the load it was made with.
class TUsoCliente {
public:
  TUsoCliente() = default;
  explicit TUsoCliente(std::shared_ptr<TCargaCliente> carga);
  TUsoCliente(const TUsoCliente& outro);
  TUsoCliente& operator=(TUsoCliente outro);
  ~TUsoCliente();

  explicit operator bool() const { return carga_ != nullptr; }
  const TRotinasCliente& Rotinas() const;

private:
  std::shared_ptr<TCargaCliente> carga_;
};

// The process's Firebird client library, loaded once and shared by every
// connection.
//
// The library keeps a little memory for every attach made through it
// until it is shut down. So that a process that attaches every second does
// not grow for ever, the library is shut down, unloaded and loaded afresh
// after a number of attaches, at the first attach that finds no hold out
// on it (no call under way, nothing attached): a hung call only puts the
// reload off, and never waits for it. Where the library cannot be unloaded
// (FClienteFirebirdRecarregavel) it stays loaded.
class TClienteFirebird {
public:
  static TClienteFirebird& FInstancia();

  // A hold on the library, loaded when it is not (EErroFirebird,
  // FalhaLocal(), when it cannot be loaded or lacks a routine; the next
  // call tries again). `anexacao`: the hold is for an attach, which counts
  // towards the reload and may make it.
  TUsoCliente FUsa(bool anexacao);
  // After how many attaches the library is reloaded (10,000 by default).
  void SetLimiteAnexacoes(unsigned long limite);
  // How many times it was reloaded.
  unsigned long Recargas() const;

private:
  TClienteFirebird() = default;
  static std::shared_ptr<TCargaCliente> FCarrega();

  mutable std::mutex mutex_;
  std::shared_ptr<TCargaCliente> carga_;
  unsigned long anexacoes_ = 0;
  unsigned long limiteAnexacoes_ = 10000;
  unsigned long recargas_ = 0;
};
class TExecutorComPrazo;

// The deadline of a Services Manager call when none is configured.
constexpr std::chrono::seconds PrazoServicoPadrao{3};

// Reads a deadline as the configuration writes it: a positive whole number
// of seconds, digits only. Anything else raises EErroConversao quoting it.
std::chrono::seconds FConvertePrazo(const std::string& texto);

// Error codes of the client library's status vector that callers tell apart.
namespace CodigosFirebird {
constexpr intptr_t LoginRecusado = 335544472;  // isc_login: user name or password refused
}

// What a status fetch reports about a server.
struct TInformacoesServidor {
  int32_t NumConexoes = 0;          // attachments
  int32_t NumBancos = 0;            // databases in use
  std::vector<std::string> Bancos;  // their file names, as the server reported them
  int32_t VersaoServico = 0;        // version of the Services Manager interface
  std::string VersaoServidor;       // e.g. "LI-V3.0.11.33637 Firebird 3.0"
  std::string Implementacao;        // e.g. "Firebird/Linux/AMD/Intel/x64"
};

// The request items of a status fetch and of the shut-down request.
namespace ItensServico {
constexpr uint8_t Fim = 1;                  // isc_info_end
constexpr uint8_t Truncado = 2;             // isc_info_truncated
constexpr uint8_t InfoBancos = 50;          // isc_info_svc_svr_db_info
constexpr uint8_t NumConexoes = 5;          // isc_spb_num_att
constexpr uint8_t NumBancos = 6;            // isc_spb_num_db
constexpr uint8_t NomeBanco = 106;          // isc_spb_dbname
constexpr uint8_t FimGrupo = 127;           // isc_info_flag_end
constexpr uint8_t VersaoServico = 54;       // isc_info_svc_version
constexpr uint8_t VersaoServidor = 55;      // isc_info_svc_server_version
constexpr uint8_t Implementacao = 56;       // isc_info_svc_implementation
constexpr uint8_t Paralisacao = 74;         // the request that shuts the server down
}  // namespace ItensServico

// Reads the answer to request 50 into the attachment and database fields of
// `info`: 50; items 5 and 6 (4-byte integers) and 106 (2-byte length and a
// name), up to 127; then the end of the answer (1, or the buffer's end).
// Integers are little-endian. Any other byte where an item is due, or an item
// that runs past the buffer, raises EErroAnalise.
void PAnalisaRespostaBancos(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info);

// Reads the answer to request 54, 55, 56 into the version fields of `info`:
// 54 with a 4-byte integer, 55 and 56 with a 2-byte length and a text, in any
// order, up to the end of the answer. Raises EErroAnalise as above.
void PAnalisaRespostaVersao(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info);

// Reads the answer to one request of 54, 55, 56 and 50 together: their items
// in any order (50's group as above), up to the end of the answer. Raises
// EErroAnalise as above, and when 50's group is missing.
void PAnalisaRespostaInformacoes(const uint8_t* resposta, size_t tamanho, TInformacoesServidor& info);

class TConexaoServicos {
public:
  // Loads the client library when no connection loaded it before; raises
  // EErroFirebird (FalhaLocal()) when it cannot be loaded or lacks a routine.
  TConexaoServicos();
  // Detaches (errors ignored).
  ~TConexaoServicos();
  TConexaoServicos(const TConexaoServicos&) = delete;
  TConexaoServicos& operator=(const TConexaoServicos&) = delete;

  // Server as host "/" port; the Services Manager is "<servidor>:service_mgr".
  void SetServidor(const std::string& servidor) { servidor_ = servidor; }
  const std::string& Servidor() const { return servidor_; }
  // An empty user name or password leaves its item out of the attach.
  void SetUsuario(const std::string& usuario) { usuario_ = usuario; }
  void SetSenha(const std::string& senha) { senha_ = senha; }

  // Raises EErroFirebird (FalhaLocal()), naming what is wrong, for a user
  // name or password that this client can never send to a server: over 255
  // bytes. Any other bytes are sent as they are (UTF-8 where the program's
  // texts are UTF-8, whatever the locale; see FCredenciaisClienteFirebirdEmUtf8).
  static void PValidaCredencial(const std::string& usuario, const std::string& senha);

  // The deadline of every call (whole seconds, at least 1).
  void SetPrazo(std::chrono::seconds prazo);
  std::chrono::seconds Prazo() const { return prazo_; }
  // Whether an attach may also wait out the server's delay of a refused
  // login (9 s past the deadline). Off by default: an attach ends within
  // the deadline, and a refusal the server delays longer is taken for no
  // answer. Set it only for a server whose last answer was a login refusal.
  void SetFolgaRecusa(bool folga) { folgaRecusa_ = folga; }
  bool FolgaRecusa() const { return folgaRecusa_; }

  // The attach's parameter block for the current settings: version 2, 2;
  // the user name (28) and password (29), each with a length byte, left out
  // when empty; where the credentials are UTF-8, the mark that says so (118,
  // 0); the connect timeout (57), 4, and the deadline in seconds as a 4-byte
  // little-endian integer. PValidaCredencial's error for a credential that
  // cannot be sent.
  std::vector<uint8_t> FMontaParametros() const;

  // Attaches to the server's Services Manager (detaching first when
  // attached). On failure raises EErroFirebird with the library's message and
  // stays detached; SemResposta() when the server gave no answer within the
  // deadline (and it was no login refusal); FalhaLocal() as above.
  void Conecta();
  // Detaches. Nothing happens when detached. A failure raises EErroFirebird,
  // and the connection is detached all the same.
  void Desconecta();
  bool Conectado() const { return servico_ != 0; }

  // Fetches the version and database information in one query (requests
  // 54, 55, 56 and 50). A failed call raises EErroFirebird and leaves the connection
  // detached; an answer that cannot be read raises EErroAnalise and leaves
  // it attached. On failure the previous information is kept.
  void BuscaInformacoes();
  const TInformacoesServidor& Informacoes() const { return info_; }
  int32_t NumConexoes() const { return info_.NumConexoes; }
  int32_t NumBancos() const { return info_.NumBancos; }
  const std::vector<std::string>& Bancos() const { return info_.Bancos; }
  const std::string& VersaoServidor() const { return info_.VersaoServidor; }

  // Sends the shut-down request (74). Neither its result nor its status is
  // examined, and the connection stays as it was, unless the server gave no
  // answer within the deadline: then the connection is detached.
  void EnviaParalisacao();

private:
  void PConsulta(const uint8_t* pedido, uint16_t tamanho, std::vector<uint8_t>& resposta);
  // The hold that a call on the attachment runs with.
  TUsoCliente FUsoAnexacao() const;
  // How long an attach may take before it is given up.
  std::chrono::milliseconds FPrazoAnexacao() const;
  // The executor's FExecuta; a thread that cannot be made is a local failure.
  bool FExecuta(std::function<void()> chamada, std::function<void()> aoRetornarTarde,
                std::chrono::milliseconds prazo);
  // Raises EErroFirebird with the library's text and codes for a failed
  // status vector, and says whether it was a local failure.
  [[noreturn]] static void PFalha(const TUsoCliente& uso, const intptr_t* status, bool semResposta);
  [[noreturn]] void PSemResposta(std::chrono::milliseconds prazo) const;

  // The library's load that the attachment was made with (none while
  // detached, so that an idle connection never holds off a reload).
  TUsoCliente uso_;
  std::unique_ptr<TExecutorComPrazo> executor_;
  std::chrono::seconds prazo_ = PrazoServicoPadrao;
  bool folgaRecusa_ = false;
  std::string servidor_;
  std::string usuario_;
  std::string senha_;
  uint32_t servico_ = 0;
  TInformacoesServidor info_;
};
