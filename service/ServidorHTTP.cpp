#include "service/ServidorHTTP.h"

#include "common/Errors.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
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

// One accepted connection: its own io_context, socket and thread, so that
// the socket is only ever touched by that thread. Encerra (any thread) stops
// the context; the thread then closes the socket, marks itself ended and
// posts `aoTerminar` to the listener so that it joins the thread.
class TConexao {
public:
  TConexao(const TServidorHTTP::Evento& evento, asio::io_context& ouvinte, std::function<void()> aoTerminar)
      : evento_(evento), ouvinte_(ouvinte), aoTerminar_(std::move(aoTerminar)), socket_(contexto_) {}
  TConexao(const TConexao&) = delete;
  TConexao& operator=(const TConexao&) = delete;

  tcp::socket& Socket() { return socket_; }
  tcp::endpoint& Remoto() { return remoto_; }

  void Inicia() {
    thread_ = std::thread([this] { PExecuta(); });
  }
  void Encerra() { contexto_.stop(); }
  bool Terminada() const { return terminada_.load(std::memory_order_acquire); }
  void Aguarda() {
    if (thread_.joinable()) thread_.join();
  }

private:
  void PExecuta() {
    http::async_read(socket_, buffer_, parser_,
                     [this](error_code ec, size_t) { PTrataRequisicao(ec); });
    contexto_.run();
    PFecha();
    terminada_.store(true, std::memory_order_release);
    asio::post(ouvinte_, aoTerminar_);
  }

  // A request that failed to parse, or whose method is not served, gets no
  // response: returning leaves the context without work and the socket is
  // closed.
  void PTrataRequisicao(error_code ec) {
    if (ec) return;
    const auto& req = parser_.get();
    if (!FMetodoAtendido(FVisao(req.method_string()))) return;
    TRequisicaoHTTP requisicao;
    requisicao.IP = remoto_.address().to_string();
    requisicao.Parametros = FParametros(req);
    PMontaResposta(requisicao, FIguaisSemCaixa(FVisao(req.method_string()), "HEAD"));
    http::async_write(socket_, resposta_, [](error_code, size_t) {});
  }

  void PMontaResposta(const TRequisicaoHTTP& requisicao, bool semCorpo) {
    std::string corpo;
    try {
      corpo = evento_(requisicao);
      resposta_.result(http::status::ok);
    } catch (const std::exception& e) {
      corpo = e.what();
      resposta_.result(http::status::internal_server_error);
    } catch (...) {
      corpo = "Erro desconhecido";
      resposta_.result(http::status::internal_server_error);
    }
    resposta_.version(11);
    resposta_.set(http::field::connection, "close");
    resposta_.set(http::field::content_type, "text/html");
    resposta_.content_length(corpo.size());
    resposta_.set(http::field::server, TServidorHTTP::NomeServidor);
    if (!semCorpo) resposta_.body() = std::move(corpo);
  }

  void PFecha() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  const TServidorHTTP::Evento& evento_;
  asio::io_context& ouvinte_;
  const std::function<void()> aoTerminar_;
  asio::io_context contexto_{1};
  tcp::socket socket_;
  tcp::endpoint remoto_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> resposta_;
  std::atomic<bool> terminada_{false};
  std::thread thread_;
};

}  // namespace

// The listener: a context of its own, run by the listener thread, which
// accepts and starts connections. The connection list is touched by the
// listener thread while active, and by Desativa only after that thread has
// been joined.
class TServidorHTTP::TImpl {
public:
  explicit TImpl(Evento evento) : evento_(std::move(evento)) {}

  void Ativa(int porta) {
    if (porta < 0 || porta > 65535)
      throw EErroSocket("Porta inválida para o servidor HTTP: " + std::to_string(porta));
    auto contexto = std::make_unique<asio::io_context>(1);
    auto aceitador = std::make_unique<tcp::acceptor>(*contexto);
    PAbre(*aceitador, static_cast<uint16_t>(porta));
    contexto_ = std::move(contexto);
    aceitador_ = std::move(aceitador);
    porta_ = aceitador_->local_endpoint().port();
    PAceita();
    ouvinte_ = std::thread([this] { contexto_->run(); });
  }

  void Desativa() {
    if (!ouvinte_.joinable()) return;
    contexto_->stop();
    ouvinte_.join();
    for (auto& c : conexoes_) c->Encerra();
    for (auto& c : conexoes_) c->Aguarda();
    conexoes_.clear();
    // Only now: ending connections post to the listener's context.
    aceitador_.reset();
    espera_.reset();
    pendente_.reset();
    contexto_.reset();
    porta_ = 0;
  }

  bool Ativo() const { return ouvinte_.joinable(); }
  uint16_t PortaLocal() const { return porta_; }

private:
  static void PAbre(tcp::acceptor& aceitador, uint16_t porta) {
    tcp::endpoint local(asio::ip::address_v4::any(), porta);
    error_code ec;
    aceitador.open(local.protocol(), ec);
    if (!ec) aceitador.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) aceitador.bind(local, ec);
    if (!ec) aceitador.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      throw EErroSocket("Não foi possível escutar na porta " + std::to_string(porta) + ": " +
                        ec.message());
  }

  void PAceita() {
    pendente_ = std::make_unique<TConexao>(evento_, *contexto_, [this] { PRecolheTerminadas(); });
    aceitador_->async_accept(pendente_->Socket(), pendente_->Remoto(),
                             [this](error_code ec) { PAceitou(ec); });
  }

  void PAceitou(error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection reset while queued: try again a
      // moment later rather than spin.
      espera_ = std::make_unique<asio::steady_timer>(*contexto_, std::chrono::milliseconds(50));
      espera_->async_wait([this](error_code e) {
        if (!e) PAceita();
      });
      return;
    }
    pendente_->Inicia();
    conexoes_.push_back(std::move(pendente_));
    PAceita();
  }

  // Joins the threads of connections that have already ended.
  void PRecolheTerminadas() {
    for (auto it = conexoes_.begin(); it != conexoes_.end();) {
      if ((*it)->Terminada()) {
        (*it)->Aguarda();
        it = conexoes_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const Evento evento_;
  std::unique_ptr<asio::io_context> contexto_;
  std::unique_ptr<tcp::acceptor> aceitador_;
  std::unique_ptr<asio::steady_timer> espera_;
  std::unique_ptr<TConexao> pendente_;
  std::list<std::unique_ptr<TConexao>> conexoes_;
  std::thread ouvinte_;
  uint16_t porta_ = 0;
};

TServidorHTTP::TServidorHTTP(Evento evento) : impl_(std::make_unique<TImpl>(std::move(evento))) {}

TServidorHTTP::~TServidorHTTP() { impl_->Desativa(); }

void TServidorHTTP::Ativa(int porta) {
  impl_->Desativa();
  impl_->Ativa(porta);
}

void TServidorHTTP::Desativa() { impl_->Desativa(); }

bool TServidorHTTP::Ativo() const { return impl_->Ativo(); }

uint16_t TServidorHTTP::PortaLocal() const { return impl_->PortaLocal(); }

void PDecodificaParametros(const std::string& texto, std::vector<std::string>& parametros) {
  size_t inicio = 0;
  while (inicio <= texto.size()) {
    size_t fim = texto.find('&', inicio);
    if (fim == std::string::npos) fim = texto.size();
    if (fim > inicio)
      parametros.push_back(FDecodificaItem(std::string_view(texto).substr(inicio, fim - inicio)));
    inicio = fim + 1;
  }
}
