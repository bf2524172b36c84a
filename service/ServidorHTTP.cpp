#include "service/ServidorHTTP.h"

#include "common/Errors.h"
#include "service/PaginaStatus.h"

#include <algorithm>
#include <list>
#include <optional>
#include <thread>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using namespace std::chrono_literals;

// What the server reads of a request header, and at most what it holds of
// a request at once beside the parsed body.
constexpr size_t kMaxCabecalho = 8 * 1024;
constexpr size_t kMaxBuffer = 16 * 1024;
// Accepting again after a failure that freed nothing waits this long.
constexpr auto kEsperaAposFalha = 50ms;
// Reports of resource failures are at least this far apart.
constexpr auto kIntervaloAvisos = 1s;
// The body of a request that the gate refused.
constexpr const char* kCorpoRecusa = "<html><body><p>Acesso restrito: informe usuario e senha.</p></body></html>";

char FMaiuscula(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool FIguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FMaiuscula(a[i]) != FMaiuscula(b[i])) return false;
  return true;
}

std::string_view FVisao(beast::string_view s) { return {s.data(), s.size()}; }

bool FComecaSemCaixa(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() && FIguaisSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

int FValorHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FDecodificaItem(std::string_view item) {
  std::string saida;
  saida.reserve(item.size());
  for (size_t i = 0; i < item.size(); ++i) {
    char c = item[i];
    if (c == '+') {
      saida += ' ';
    } else if (c == '%' && i + 2 < item.size() && FValorHexa(item[i + 1]) >= 0 &&
               FValorHexa(item[i + 2]) >= 0) {
      saida += static_cast<char>(FValorHexa(item[i + 1]) * 16 + FValorHexa(item[i + 2]));
      i += 2;
    } else {
      saida += c;
    }
  }
  return saida;
}

bool FMetodoAtendido(std::string_view metodo) {
  return FIguaisSemCaixa(metodo, "GET") || FIguaisSemCaixa(metodo, "POST") ||
         FIguaisSemCaixa(metodo, "HEAD");
}

// The parameter list of a parsed request: form body items, then query items.
std::vector<std::string> FParametros(const http::request<http::string_body>& req) {
  std::vector<std::string> parametros;
  auto tipo = req[http::field::content_type];
  if (FIguaisSemCaixa(FVisao(req.method_string()), "POST") &&
      FComecaSemCaixa(FVisao(tipo), "application/x-www-form-urlencoded"))
    PDecodificaParametros(req.body(), parametros);
  auto alvo = req.target();
  auto interrogacao = alvo.find('?');
  if (interrogacao != beast::string_view::npos)
    PDecodificaParametros(std::string(alvo.substr(interrogacao + 1)), parametros);
  return parametros;
}

// Errors of accept that mean the process or the system is out of
// descriptors or memory, rather than a trouble of one peer.
bool FFaltaDeRecurso(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Passes failure reports on at most once per interval; reports that come
// sooner are counted and their number goes with the next one. A report
// that itself fails is dropped. Used by the listener thread only.
class TAvisoLimitado {
public:
  explicit TAvisoLimitado(TServidorHTTP::Aviso aviso) : aviso_(std::move(aviso)) {}

  void Avisa(const std::string& mensagem) noexcept {
    try {
      const auto agora = std::chrono::steady_clock::now();
      if (avisou_ && agora - ultimo_ < kIntervaloAvisos) {
        ++omitidos_;
        return;
      }
      std::string texto = mensagem;
      if (omitidos_ > 0)
        texto += " (mais " + std::to_string(omitidos_) + " falha(s) desde o aviso anterior)";
      avisou_ = true;
      ultimo_ = agora;
      omitidos_ = 0;
      if (aviso_) aviso_(texto);
    } catch (...) {
      // Nothing more can be done about a report that cannot be made.
    }
  }

private:
  const TServidorHTTP::Aviso aviso_;
  bool avisou_ = false;
  std::chrono::steady_clock::time_point ultimo_{};
  long long omitidos_ = 0;
};

}  // namespace

// The listener: one context, run by the listener thread, in which every
// socket and timer of the server lives and every handler runs. A connection
// leaves that thread only for its event, which runs on a thread of its own
// with a copy of the request and posts its answer back. The connection list
// is touched by the listener thread while active, and by Desativa only after
// that thread has been joined.
class TServidorHTTP::TImpl {
public:
  TImpl(Evento evento, TLimitesHTTP limites, Aviso aviso)
      : evento_(std::move(evento)), limites_(limites), avisos_(std::move(aviso)) {
    if (limites_.MaxConexoes < 1) limites_.MaxConexoes = 1;
  }

  void Ativa(int porta, const TEnderecoIPv4& endereco) {
    if (porta < 0 || porta > 65535)
      throw EErroSocket("Porta inválida para o servidor HTTP: " + std::to_string(porta));
    auto contexto = std::make_unique<asio::io_context>(1);
    auto aceitador = std::make_unique<tcp::acceptor>(*contexto);
    PAbre(*aceitador, asio::ip::address_v4(endereco), static_cast<uint16_t>(porta));
    contexto_ = std::move(contexto);
    aceitador_ = std::move(aceitador);
    reserva_ = std::make_unique<tcp::socket>(*contexto_);
    PAbreReserva();
    espera_ = std::make_unique<asio::steady_timer>(*contexto_);
    guarda_.emplace(contexto_->get_executor());
    porta_ = aceitador_->local_endpoint().port();
    PAceita();
    try {
      ouvinte_ = std::thread([this] { PExecutaOuvinte(); });
    } catch (...) {
      PLibera();
      throw;
    }
  }

  void Desativa() {
    if (!ouvinte_.joinable()) return;
    contexto_->stop();
    ouvinte_.join();
    // Running events are waited for; their answers are never written.
    for (auto& c : conexoes_) c->PAguardaEvento();
    for (auto& c : conexoes_) c->PFechaSocket();
    conexoes_.clear();
    PLibera();
  }

  bool Ativo() const { return ouvinte_.joinable(); }
  uint16_t PortaLocal() const { return porta_; }
  void SetPorteiro(Porteiro porteiro) { porteiro_ = std::move(porteiro); }

private:
  class TConexao;
  using ListaConexoes = std::list<std::shared_ptr<TConexao>>;

  // One accepted connection, from its accept to its close. Every member
  // function but PAtende runs on the listener thread (or in Desativa after
  // that thread has ended); PAtende runs on the connection's own thread
  // and touches only its arguments and the context's executor.
  class TConexao : public std::enable_shared_from_this<TConexao> {
  public:
    TConexao(TImpl& servidor, tcp::socket socket)
        : servidor_(servidor), socket_(std::move(socket)), prazo_(socket_.get_executor()) {}
    ~TConexao() {
      // Joined on every path of the server; a thread still running here
      // holds no reference to this object any more.
      if (evento_.joinable()) evento_.detach();
    }
    TConexao(const TConexao&) = delete;
    TConexao& operator=(const TConexao&) = delete;

    bool Lendo() const { return fase_ == Fase::Lendo; }
    void PRegistra(ListaConexoes::iterator posicao) {
      posicao_ = posicao;
      registrada_ = true;
    }

    void PInicia() {
      error_code ec;
      tcp::endpoint remoto = socket_.remote_endpoint(ec);
      if (ec) {  // the peer has already gone
        PFecha();
        return;
      }
      ip_ = remoto.address().to_string();
      PArmaPrazo();
      parser_.emplace();
      parser_->header_limit(kMaxCabecalho);
      parser_->body_limit(servidor_.limites_.MaxCorpo);
      http::async_read(socket_, buffer_, *parser_,
                       [self = shared_from_this()](error_code e, size_t) { self->PLeu(e); });
    }

    // Closes the socket and leaves the server's list. Handlers still
    // pending find the connection closed and do nothing.
    void PFecha() {
      if (fase_ == Fase::Fechada) return;
      auto self = shared_from_this();
      fase_ = Fase::Fechada;
      prazo_.cancel();
      PFechaSocket();
      if (registrada_) {
        registrada_ = false;
        servidor_.conexoes_.erase(posicao_);
      }
    }

    void PFechaSocket() {
      error_code ec;
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      socket_.close(ec);
    }

    void PAguardaEvento() {
      if (evento_.joinable()) evento_.join();
    }

  private:
    enum class Fase { Lendo, Atendendo, Escrevendo, Fechada };

    void PArmaPrazo() {
      prazo_.expires_after(servidor_.limites_.Prazo);
      prazo_.async_wait([self = shared_from_this()](error_code e) {
        if (!e && (self->fase_ == Fase::Lendo || self->fase_ == Fase::Escrevendo)) self->PFecha();
      });
    }

    // A request that failed to parse, went over a limit, or whose method is
    // not served gets no response: the connection is closed.
    void PLeu(error_code ec) {
      if (fase_ != Fase::Lendo) return;
      if (ec || !FMetodoAtendido(FVisao(parser_->get().method_string()))) {
        PFecha();
        return;
      }
      prazo_.cancel();
      const auto& req = parser_->get();
      const auto alvo = req.target();
      TRequisicaoHTTP requisicao{ip_, FParametros(req), std::string(alvo.substr(0, alvo.find('?'))),
                                 std::string(req[http::field::authorization])};
      const bool semCorpo = FIguaisSemCaixa(FVisao(req.method_string()), "HEAD");
      parser_.reset();  // the body is not needed any more
      buffer_.clear();
      buffer_.shrink_to_fit();
      fase_ = Fase::Atendendo;
      try {
        evento_ = std::thread([self = shared_from_this(), executor = servidor_.contexto_->get_executor(),
                               requisicao = std::move(requisicao), semCorpo]() {
          self->PAtende(executor, requisicao, semCorpo);
        });
      } catch (const std::exception& e) {
        servidor_.avisos_.Avisa("Conexão HTTP de " + ip_ + " encerrada: não foi possível criar sua thread: " +
                                e.what());
        PFecha();
      }
    }

    // On the connection's thread: runs the event and posts the answer back.
    // Nothing escapes it: out of memory, the connection stays until
    // Desativa closes it.
    void PAtende(asio::io_context::executor_type executor, const TRequisicaoHTTP& requisicao,
                 bool semCorpo) noexcept {
      try {
        TRespostaHTTP resposta;
        std::string desafio;
        try {
          if (servidor_.porteiro_) desafio = servidor_.porteiro_(requisicao);
          resposta = desafio.empty() ? servidor_.evento_(requisicao) : TRespostaHTTP(kCorpoRecusa, 401);
        } catch (const std::exception& e) {
          resposta = TRespostaHTTP(FEscapaHTML(FUtf8ParaWindows1252(e.what())), 500);
        } catch (...) {
          resposta = TRespostaHTTP("Erro desconhecido", 500);
        }
        asio::post(executor, [self = shared_from_this(), resposta = std::move(resposta), desafio = std::move(desafio),
                              semCorpo]() mutable {
          self->PResponde(std::move(resposta), desafio, semCorpo);
        });
      } catch (...) {
      }
    }

    void PResponde(TRespostaHTTP resposta, const std::string& desafio, bool semCorpo) {
      PAguardaEvento();
      if (fase_ != Fase::Atendendo) return;
      fase_ = Fase::Escrevendo;
      resposta_.result(static_cast<unsigned>(resposta.Status));
      resposta_.version(11);
      resposta_.set(http::field::connection, "close");
      resposta_.set(http::field::content_type, resposta.TipoConteudo);
      resposta_.content_length(resposta.Corpo.size());
      resposta_.set(http::field::server, TServidorHTTP::NomeServidor);
      if (!desafio.empty()) resposta_.set(http::field::www_authenticate, desafio);
      if (!semCorpo) resposta_.body() = std::move(resposta.Corpo);
      PArmaPrazo();
      http::async_write(socket_, resposta_, [self = shared_from_this()](error_code, size_t) { self->PFecha(); });
    }

    TImpl& servidor_;
    tcp::socket socket_;
    asio::steady_timer prazo_;
    std::string ip_;
    beast::flat_buffer buffer_{kMaxBuffer};
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> resposta_;
    Fase fase_ = Fase::Lendo;
    ListaConexoes::iterator posicao_;
    bool registrada_ = false;
    std::thread evento_;
  };

  static void PAbre(tcp::acceptor& aceitador, const asio::ip::address_v4& endereco, uint16_t porta) {
    tcp::endpoint local(endereco, porta);
    error_code ec;
    aceitador.open(local.protocol(), ec);
    if (!ec) aceitador.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) aceitador.bind(local, ec);
    if (!ec) aceitador.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      throw EErroSocket("Não foi possível escutar em " + endereco.to_string() + ", porta " +
                        std::to_string(porta) + ": " + ec.message());
  }

  // A descriptor held in reserve: when the process runs out, giving it
  // back lets the listener accept the waiting connections and close them.
  void PAbreReserva() {
    error_code ec;
    if (!reserva_->is_open()) reserva_->open(tcp::v4(), ec);
  }

  void PExecutaOuvinte() {
    for (;;) {
      try {
        contexto_->run();
        return;  // stopped
      } catch (const std::exception& e) {
        avisos_.Avisa(std::string("Falha no servidor HTTP: ") + e.what());
      } catch (...) {
        avisos_.Avisa("Falha desconhecida no servidor HTTP");
      }
    }
  }

  void PAceita() {
    // Another thread may have taken the descriptor the reserve gave back:
    // the reserve comes first whenever one is free again.
    PAbreReserva();
    aceitador_->async_accept([this](error_code ec, tcp::socket socket) { PAceitou(ec, std::move(socket)); });
  }

  void PAceitou(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (FFaltaDeRecurso(ec)) {
      // Accept is tried before any connection waits, so this says nothing
      // of a connection yet: wait for one.
      PAguardaPendente();
      return;
    }
    if (ec) {
      avisos_.Avisa("Falha ao aceitar conexão HTTP: " + ec.message());
      PAceitaDepois();
      return;
    }
    PAtendeNova(std::move(socket));
    PAceita();
  }

  void PAceitaDepois() {
    espera_->expires_after(kEsperaAposFalha);
    espera_->async_wait([this](error_code e) {
      if (!e) PAceita();
    });
  }

  void PAtendeNova(tcp::socket socket) {
    try {
      PNovaConexao(std::move(socket));
    } catch (const std::exception& e) {
      avisos_.Avisa(std::string("Conexão HTTP encerrada: ") + e.what());
    }
  }

  // Out of descriptors: once a connection waits, it is accepted if
  // descriptors have come back meanwhile; otherwise the reserve is given
  // back, every waiting connection is accepted and closed at once, and the
  // failure is reported while a descriptor is free.
  void PAguardaPendente() {
    aceitador_->async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        avisos_.Avisa("Falha ao aceitar conexão HTTP: " + ec.message());
        PAceitaDepois();
        return;
      }
      PAbreReserva();
      tcp::socket socket(*contexto_);
      aceitador_->non_blocking(true, ec);
      aceitador_->accept(socket, ec);
      if (!ec) {
        aceitador_->non_blocking(false, ec);
        PAtendeNova(std::move(socket));
        PAceita();
        return;
      }
      const error_code causa = ec;
      if (!FFaltaDeRecurso(causa)) {
        aceitador_->non_blocking(false, ec);
        if (causa != asio::error::would_block && causa != asio::error::try_again)
          avisos_.Avisa("Falha ao aceitar conexão HTTP: " + causa.message());
        PAceitaDepois();  // the connection went away meanwhile, or a peer's trouble
        return;
      }
      const int recusadas = FAceitaEFechaPendentes();
      aceitador_->non_blocking(false, ec);
      if (recusadas > 0)
        avisos_.Avisa("Falha ao aceitar conexão HTTP: " + causa.message() + "; " + std::to_string(recusadas) +
                      " conexão(ões) encerrada(s) sem resposta");
      else
        avisos_.Avisa("Falha ao aceitar conexão HTTP: " + causa.message());
      // The reserve first: accepting again takes any free descriptor.
      PAbreReserva();
      if (recusadas > 0) PAceita();
      else PAceitaDepois();
    });
  }

  // With the reserve given back, accepts every connection waiting and
  // closes it; returns how many.
  int FAceitaEFechaPendentes() {
    error_code ec;
    reserva_->close(ec);
    int recusadas = 0;
    for (; recusadas < 1024; ++recusadas) {
      tcp::socket socket(*contexto_);
      aceitador_->accept(socket, ec);
      if (ec) break;
      socket.close(ec);
    }
    return recusadas;
  }

  void PNovaConexao(tcp::socket socket) {
    auto conexao = std::make_shared<TConexao>(*this, std::move(socket));
    if (conexoes_.size() >= static_cast<size_t>(limites_.MaxConexoes)) {
      auto antiga = std::find_if(conexoes_.begin(), conexoes_.end(), [](const auto& c) { return c->Lendo(); });
      if (antiga == conexoes_.end()) {
        conexao->PFechaSocket();  // every open connection is being answered
        return;
      }
      (*antiga)->PFecha();
    }
    conexoes_.push_back(conexao);
    conexao->PRegistra(std::prev(conexoes_.end()));
    conexao->PInicia();
  }

  // Frees the listener's parts; pending handlers, and the connections they
  // hold, go with the context.
  void PLibera() {
    guarda_.reset();
    espera_.reset();
    reserva_.reset();
    aceitador_.reset();
    contexto_.reset();
    porta_ = 0;
  }

  const Evento evento_;
  Porteiro porteiro_;
  TLimitesHTTP limites_;
  TAvisoLimitado avisos_;
  std::unique_ptr<asio::io_context> contexto_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guarda_;
  std::unique_ptr<tcp::acceptor> aceitador_;
  std::unique_ptr<tcp::socket> reserva_;
  std::unique_ptr<asio::steady_timer> espera_;
  ListaConexoes conexoes_;
  std::thread ouvinte_;
  uint16_t porta_ = 0;
};

TServidorHTTP::TServidorHTTP(Evento evento, TLimitesHTTP limites, Aviso aviso)
    : impl_(std::make_unique<TImpl>(std::move(evento), limites, std::move(aviso))) {}

TServidorHTTP::~TServidorHTTP() { impl_->Desativa(); }

void TServidorHTTP::Ativa(int porta, const TEnderecoIPv4& endereco) {
  impl_->Desativa();
  impl_->Ativa(porta, endereco);
}

void TServidorHTTP::Desativa() { impl_->Desativa(); }

void TServidorHTTP::SetPorteiro(Porteiro porteiro) { impl_->SetPorteiro(std::move(porteiro)); }

bool TServidorHTTP::Ativo() const { return impl_->Ativo(); }

uint16_t TServidorHTTP::PortaLocal() const { return impl_->PortaLocal(); }

void PDecodificaParametros(const std::string& texto, std::vector<std::string>& parametros) {
  if (texto.empty()) return;
  size_t inicio = 0;
  for (;;) {
    size_t fim = texto.find('&', inicio);
    if (fim == std::string::npos) fim = texto.size();
    parametros.push_back(FDecodificaItem(std::string_view(texto).substr(inicio, fim - inicio)));
    if (fim == texto.size()) break;
    inicio = fim + 1;
  }
}
