// The status page module over real HTTP connections: its start, the request
// log line, and the page for instances that do not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "service/PaginaStatus.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/SupervisorComPagina.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
class PaginaWeb : public SupervisorComPagina {
protected:
  // A supervisor with the given instance sections, listening on a free port.
  void Inicia(const std::string& instancias) {
    porta_ = reservada_.Numero();
    SupervisorComPagina::Inicia("", instancias);
  }
  std::vector<std::string> Infos() const {
    std::vector<std::string> infos;
    for (const TEntradaLog& e : Entradas())
      if (e.nivel == "INFO  " && e.origem.rfind("TDmGerenciadorWeb", 0) == 0) infos.push_back(e.mensagem);
    return infos;
  }

  int porta_ = 0;
};
}  // namespace

TEST_F(PaginaWeb, PortaQueNaoENumeroFalhaComErroDeConversaoQueCitaOTexto) {
  // 0 and numbers outside 1-65535 are no port an operator can reach.
  for (std::string porta : {"abc", "", "12x", "+-1", "0x50", "99999999999", "0", "+0", "-1", "65536", "-4751"}) {
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + porta + "\r\n");
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    TDmGerenciadorWeb web;
    try {
      web.PInicializa(g);
      ADD_FAILURE() << "accepted '" << porta << "'";
    } catch (const EErroConversao& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + porta + "'"));
    }
    EXPECT_EQ(web.PortaLocal(), 0);
  }
  EXPECT_EQ(FConverteInteiro("+4751"), 4751);
  EXPECT_EQ(FConverteInteiro("-1"), -1);
  EXPECT_EQ(FConvertePorta("1"), 1);
  EXPECT_EQ(FConvertePorta("+4751"), 4751);
  EXPECT_EQ(FConvertePorta("65535"), 65535);
}

TEST_F(PaginaWeb, EnderecoQueNaoEIPv4FalhaOInicioCitandoOTexto) {
  for (std::string endereco : {"", "localhost", "256.0.0.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1..3.4", "::1",
                               "1.2.3.-4", "+1.2.3.4", "1.2.3.4x", "127.0.0.1:80", "0x7f.0.0.1"}) {
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + reservada_.Texto() + "\r\nMANTAINANCEBIND=" +
                                     endereco + "\r\n");
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    TDmGerenciadorWeb web;
    try {
      web.PInicializa(g);
      ADD_FAILURE() << "accepted '" << endereco << "'";
    } catch (const EErroConversao& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + endereco + "'"));
    }
    EXPECT_EQ(web.PortaLocal(), 0);
  }
  EXPECT_EQ(FConverteEnderecoIPv4("0.0.0.0"), (TEnderecoIPv4{0, 0, 0, 0}));
  EXPECT_EQ(FConverteEnderecoIPv4("192.168.10.255"), (TEnderecoIPv4{192, 168, 10, 255}));
}

TEST_F(PaginaWeb, EnderecoDadoLimitaOndeAPaginaEscuta) {
  struct Caso { std::string linha; bool em127_0_0_2; };
  for (const Caso& c : {Caso{"", true}, Caso{"MANTAINANCEBIND=0.0.0.0\r\n", true},
                        Caso{"MANTAINANCEBIND=127.0.0.1\r\n", false}}) {
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + reservada_.Texto() + "\r\n" + c.linha);
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    TDmGerenciadorWeb web;
    web.PInicializa(g);
    EXPECT_THAT(FEnviaBrutoEm("127.0.0.1", web.PortaLocal(), FMontaPedido("GET", "/")).Bytes,
                ::testing::StartsWith("HTTP/1.1 200 OK")) << c.linha;
    EXPECT_EQ(FEnviaBrutoEm("127.0.0.2", web.PortaLocal(), FMontaPedido("GET", "/")).Conectou, c.em127_0_0_2)
        << c.linha;
  }
  // An address of no interface of this machine cannot be listened on.
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + reservada_.Texto() +
                                   "\r\nMANTAINANCEBIND=192.0.2.1\r\n");
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  TDmGerenciadorWeb web;
  EXPECT_THROW(web.PInicializa(g), EErroSocket);
}

TEST_F(PaginaWeb, PortaOcupadaFalhaOInicio) {
  Inicia("");
  TDmGerenciadorWeb segundo;
  EXPECT_THROW(segundo.PInicializa(*gerenciador_), EErro);
}

TEST_F(PaginaWeb, RegistroVazioDaAPaginaSoComOCabecalho) {
  Inicia("");
  EXPECT_EQ(web_->PortaLocal(), porta_);
  std::string corpo = FCorpoPaginaStatus({});
  EXPECT_EQ(FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(corpo));
  EXPECT_THAT(corpo, ::testing::EndsWith("</tbody>\r\n</table>\r\n</body></html>\r\n"));
}

TEST_F(PaginaWeb, CadaRequisicaoLogaOIPEOsParametros) {
  Inicia("");
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/?a=1&b=x%20y"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("POST", "/?q=2", "f=%0D%0Aoi"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("HEAD", "/"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("PUT", "/?x=1"));  // never reaches the module
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/?a=1&&b=2"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/?a=1&"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/?n=%00%01%1B[31m&t=a%09b%7F&s=%20%7E%80%FF"));
  EXPECT_THAT(Infos(), ElementsAre("Recebida requisição HTTP de 127.0.0.1: a=1  b=x y  ",
                                   // line breaks inside an item become blanks
                                   "Recebida requisição HTTP de 127.0.0.1: f=  oi  q=2  ",
                                   "Recebida requisição HTTP de 127.0.0.1: ",
                                   // an empty item has its two blanks too
                                   "Recebida requisição HTTP de 127.0.0.1: a=1    b=2  ",
                                   "Recebida requisição HTTP de 127.0.0.1: a=1    ",
                                   // other control characters are written as \xNN
                                   "Recebida requisição HTTP de 127.0.0.1: n=\\x00\\x01\\x1B[31m  t=a\\x09b\\x7F  "
                                   "s= ~\x80\xFF  "));
  // Nothing of the request reaches the log file raw.
  const std::string log = FLeArquivo(FLog().NomeArquivo());
  for (char c : {'\0', '\x01', '\x1B', '\t', '\x7F'}) EXPECT_EQ(log.find(c), std::string::npos) << int(c);
}

TEST_F(PaginaWeb, RequisicaoLongaTemALinhaCortadaEmUmKiB) {
  Inicia("");
  const std::string corpo = "f=" + std::string(60 * 1024 - 2, 'x');
  const std::string consulta = "q=" + std::string(7 * 1024, 'y');
  EXPECT_THAT(FEnviaBruto(web_->PortaLocal(), FMontaPedido("POST", "/", corpo)).Bytes,
              ::testing::StartsWith("HTTP/1.1 200 OK"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/?" + consulta));
  const std::string prefixo = "Recebida requisição HTTP de 127.0.0.1: ";
  EXPECT_THAT(Infos(), ElementsAre(prefixo + "f=" + std::string(1022, 'x') + " [cortado]",
                                   prefixo + "q=" + std::string(1022, 'y') + " [cortado]"));
}

TEST_F(PaginaWeb, InstanciaForaDoArApareceComNEZeros) {
  TPortaReservada outra;
  int fechada = outra.Numero();
  Inicia("[FB_<b>x</b>]\r\nPATH=" + app_.Caminho() + "nada\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(fechada) +
         "\r\n");
  TRespostaBruta r = FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/"));
  std::string p = std::to_string(fechada);
  EXPECT_THAT(r.Bytes, HasSubstr("<tr><td>&lt;b&gt;x&lt;/b&gt;</td><td>127.0.0.1</td><td>" + p +
                                 "</td><td>N</td><td>0</td><td>0</td></tr>\r\n"));
  EXPECT_THAT(r.Bytes, HasSubstr("<tr><th>Servidor &lt;b&gt;x&lt;/b&gt;, , 127.0.0.1/" + p +
                                 "</th></tr>\r\n</thead>\r\n<tbody>\r\n</tbody>\r\n"));
  EXPECT_THAT(r.Bytes, ::testing::Not(HasSubstr("<b>")));
  // The probe of the instance that is down logs its two ALERTA lines (after
  // the one of its server program, which is missing, and its event, at enable).
  auto entradas = Entradas();
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(), [](auto& e) { return e.nivel == "ALERTA"; }), 4);
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(),
                          [](auto& e) { return e.mensagem.rfind("Não foi possível iniciar o servidor", 0) == 0; }),
            1);
}

TEST_F(PaginaWeb, LogQueNaoPodeSerEscritoDa500ComAMensagem) {
  Inicia("");
  // The log file's name taken by a directory: every write fails from now on.
  std::filesystem::remove(FLog().NomeArquivo());
  std::filesystem::create_directory(FLog().NomeArquivo());
  TRespostaBruta r = FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/"));
  EXPECT_THAT(r.Bytes, ::testing::StartsWith("HTTP/1.1 500 "));
  // The message in Windows-1252, as every page: "í" is the one byte 0xED.
  EXPECT_THAT(r.Bytes, HasSubstr("\r\n\r\nErro de entrada/sa\xED" "da "));
  EXPECT_THAT(r.Bytes, ::testing::Not(HasSubstr("\xC3")));
  std::filesystem::remove(FLog().NomeArquivo());
  EXPECT_THAT(FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/")).Bytes, ::testing::StartsWith("HTTP/1.1 200 OK"));
}

namespace {

using namespace std::chrono_literals;

// A TCP listener on a reserved loopback port that accepts connections and
// never answers: an instance whose server hangs. Each attach of the client
// library is one connection; while held, the attach waits. Libera closes
// those held and every later one at once, so that the attaches fail.
class TOuvinteMudo {
public:
  TOuvinteMudo() : aceitador_(contexto_, {boost::asio::ip::address_v4::loopback(),
                                          static_cast<uint16_t>(porta_.Numero())}) {
    PAceita();
    thread_ = std::thread([this] { contexto_.run(); });
  }
  ~TOuvinteMudo() {
    contexto_.stop();
    thread_.join();
  }

  std::string Porta() const { return porta_.Texto(); }
  int Aceitas() const { return aceitas_.load(); }
  bool FAguardaAceitas(int quantas, std::chrono::milliseconds limite) const {
    auto fim = std::chrono::steady_clock::now() + limite;
    while (aceitas_.load() < quantas) {
      if (std::chrono::steady_clock::now() > fim) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void Libera() {
    boost::asio::post(contexto_, [this] {
      liberado_ = true;
      presas_.clear();
    });
  }

private:
  void PAceita() {
    aceitador_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      ++aceitas_;
      if (!liberado_) presas_.push_back(std::move(s));
      PAceita();
    });
  }

  TPortaReservada porta_;
  boost::asio::io_context contexto_;
  boost::asio::ip::tcp::acceptor aceitador_;
  std::vector<boost::asio::ip::tcp::socket> presas_;
  bool liberado_ = false;
  std::atomic<int> aceitas_{0};
  std::thread thread_;
};

class PaginaWebThreads : public PaginaWeb {};

TEST_F(PaginaWebThreads, PedidosDuranteUmaColetaLentaCausamUmaSoColetaAMais) {
  TOuvinteMudo mudo;
  Inicia("[FB_M]\r\nPATH=" + app_.Caminho() + "nada\r\nURL=127.0.0.1\r\nPORT=" + mudo.Porta() + "\r\n");
  const std::string pedido = FMontaPedido("GET", "/");
  TRespostaBruta primeira;
  std::thread primeiro([&] { primeira = FEnviaBruto(web_->PortaLocal(), pedido, 60s); });
  // The first request's collection probes the instance and hangs there.
  ASSERT_TRUE(mudo.FAguardaAceitas(1, 10s));

  constexpr int kDurante = 8;
  std::vector<TRespostaBruta> respostas(kDurante);
  std::vector<std::thread> durante;
  for (int i = 0; i < kDurante; ++i)
    durante.emplace_back([&, i] { respostas[static_cast<size_t>(i)] = FEnviaBruto(web_->PortaLocal(), pedido, 60s); });
  // Every request is logged before it waits for its collection.
  auto fim = std::chrono::steady_clock::now() + 10s;
  while (Infos().size() < kDurante + 1 && std::chrono::steady_clock::now() < fim) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Infos().size(), kDurante + 1u);
  ASSERT_TRUE(FEsperaAte([&] { return web_->PedidosAguardandoColeta() == kDurante; }))
      << web_->PedidosAguardandoColeta() << " waiting";
  EXPECT_EQ(mudo.Aceitas(), 1);  // none of them started a collection of its own

  mudo.Libera();
  primeiro.join();
  for (auto& t : durante) t.join();
  // One more collection served all eight: one more attach, failed as the
  // first (logged in full once, then counted).
  EXPECT_EQ(mudo.Aceitas(), 2);
  EXPECT_EQ(gerenciador_->FFalhasDeAnexacao("M"), 2u);
  auto entradas = Entradas();
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(),
                          [](auto& e) { return e.nivel == "ALERTA" && e.mensagem == "Erro ao conectar ao banco"; }),
            1);
  const std::string pagina = "<tr><td>M</td><td>127.0.0.1</td><td>" + mudo.Porta() + "</td><td>N</td><td>0</td><td>0</td></tr>";
  EXPECT_THAT(primeira.Bytes, HasSubstr(pagina));
  for (const TRespostaBruta& r : respostas) EXPECT_EQ(r.Bytes, primeira.Bytes);
  EXPECT_THAT(primeira.Bytes, ::testing::StartsWith("HTTP/1.1 200 OK"));
  // Later requests collect afresh.
  EXPECT_THAT(FEnviaBruto(web_->PortaLocal(), pedido).Bytes, HasSubstr(pagina));
  EXPECT_EQ(mudo.Aceitas(), 3);
}

}  // namespace
