// Access control of the maintenance port, on the real Sentrova program with
// real HTTP clients (curl, and raw requests for headers curl would not
// send): with MANTAINANCEUSER and MANTAINANCEPASSWORD every path asks for
// Basic authentication; without them the page answers as it always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/FuncKelo.h"
#include "tests/support/AplicacaoServico.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/Espera.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/ProcessoTeste.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using std::chrono::seconds;

namespace {

const std::string kUsuario = "operador";
const std::string kSenha = "Pagina:secreta-9";  // a ':' in a password is allowed

// "Basic " and the Base64 of `texto`, as a client writes it.
std::string FBasic(const std::string& texto) {
  static const char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string saida;
  size_t i = 0;
  for (; i + 2 < texto.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(texto[i]) << 16) | (static_cast<unsigned char>(texto[i + 1]) << 8) |
                       static_cast<unsigned char>(texto[i + 2]);
    for (int s = 18; s >= 0; s -= 6) saida += kAlfabeto[(v >> s) & 63];
  }
  if (i + 1 == texto.size()) {
    const unsigned v = static_cast<unsigned char>(texto[i]) << 16;
    saida += std::string{kAlfabeto[(v >> 18) & 63], kAlfabeto[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == texto.size()) {
    const unsigned v = (static_cast<unsigned char>(texto[i]) << 16) | (static_cast<unsigned char>(texto[i + 1]) << 8);
    saida += std::string{kAlfabeto[(v >> 18) & 63], kAlfabeto[(v >> 12) & 63], kAlfabeto[(v >> 6) & 63], '='};
  }
  return "Basic " + saida;
}

// A Sentrova with no instance, running on its own page port.
class Sentrova {
public:
  explicit Sentrova(const std::string& config) : app_(config) {
    processo_ = std::make_unique<TProcessoFilho>(std::vector<std::string>{app_.Programa()}, app_.Diretorio());
    pronto_ = FEsperaAte([&] { return app_.Ocorrencias("Serviço inicializado.") == 1; }, seconds(60));
  }
  ~Sentrova() {
    processo_->Sinaliza(SIGTERM);
    processo_->EsperaFim(seconds(60));
  }
  bool Pronto() const { return pronto_; }
  uint16_t Porta() const { return static_cast<uint16_t>(app_.PortaPagina()); }
  std::string Url(const std::string& caminho) const { return "http://127.0.0.1:" + std::to_string(Porta()) + caminho; }
  const AplicacaoServico& App() const { return app_; }
  std::string Erros() const { return processo_->Erros(); }

private:
  AplicacaoServico app_;
  std::unique_ptr<TProcessoFilho> processo_;
  bool pronto_ = false;
};

std::string FConfigComAcesso() {
  return "MANTAINANCEUSER=" + FEncriptaString(kUsuario) + "\r\nMANTAINANCEPASSWORD=" + FEncriptaString(kSenha) +
         "\r\n";
}

// curl's answer, headers and body (-i); `credencial` "user:password" or none.
std::string FCurl(const Sentrova& s, const std::string& caminho, const std::string& credencial,
                  const std::vector<std::string>& mais = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "30"};
  if (!credencial.empty()) argv.insert(argv.end(), {"-u", credencial});
  argv.insert(argv.end(), mais.begin(), mais.end());
  argv.push_back(s.Url(caminho));
  return FExecutaProcesso(argv, {}, seconds(60)).Saida;
}

}  // namespace

TEST(AcessoManutencao, CadaCaminhoPedeUsuarioESenhaEOsCertosAbremAPagina) {
  Sentrova s(FConfigComAcesso());
  ASSERT_TRUE(s.Pronto()) << s.Erros() << s.App().Log();
  const std::string desafio = "\r\nWWW-Authenticate: Basic realm=\"Sentrova\"\r\n";
  struct Caso {
    std::string nome, caminho, credencial;
    bool aceito;
  };
  const std::vector<Caso> casos = {
      {"the page, right credentials", "/", kUsuario + ":" + kSenha, true},
      {"another path, right credentials", "/qualquer/coisa?x=1", kUsuario + ":" + kSenha, true},
      {"the page, wrong password", "/", kUsuario + ":" + kSenha + "x", false},
      {"the page, a prefix of the password", "/", kUsuario + ":" + kSenha.substr(0, 5), false},
      {"another path, wrong user", "/qualquer/coisa", "Operador:" + kSenha, false},
      {"the page, no credentials", "/", "", false},
      {"another path, no credentials", "/status.json", "", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string resposta = FCurl(s, c.caminho, c.credencial);
    if (c.aceito) {
      EXPECT_THAT(resposta, StartsWith("HTTP/1.1 200 OK\r\n"));
      EXPECT_THAT(resposta, HasSubstr("<head><title>FireBird Sentrova</title></head>"));
      EXPECT_THAT(resposta, Not(HasSubstr("WWW-Authenticate")));
    } else {
      EXPECT_THAT(resposta, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
      EXPECT_THAT(resposta, HasSubstr(desafio));
      EXPECT_THAT(resposta, Not(HasSubstr("FireBird Sentrova</title>")));
    }
  }
  // What curl does not send: another scheme, Base64 that is none, no ':',
  // HEAD and POST without credentials.
  for (const std::string& pedido : std::vector<std::string>{
           "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kSenha + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic !!!!\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: " + FBasic(kUsuario + kSenha) + "\r\n\r\n",
        FMontaPedido("HEAD", "/"), FMontaPedido("POST", "/", "a=1")}) {
    SCOPED_TRACE(pedido);
    const TRespostaBruta resposta = FEnviaBruto(s.Porta(), pedido, seconds(30));
    EXPECT_THAT(resposta.Bytes, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
    EXPECT_THAT(resposta.Bytes, HasSubstr(desafio));
  }
  // The scheme's name in any case, raw.
  const TRespostaBruta minusculas = FEnviaBruto(
      s.Porta(), "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: " + std::string("basic ") +
                     FBasic(kUsuario + ":" + kSenha).substr(6) + "\r\n\r\n",
      seconds(30));
  EXPECT_THAT(minusculas.Bytes, StartsWith("HTTP/1.1 200 OK\r\n"));

  // The log: a line for each request answered, an ALERTA with the address
  // for each refused for wrong credentials, and never the password nor what
  // the Authorization header held.
  const std::string log = s.App().Log();
  EXPECT_EQ(s.App().Ocorrencias("Recebida requisição HTTP de 127.0.0.1: "), 3u) << log;
  EXPECT_EQ(s.App().Ocorrencias("Acesso recusado na porta de manutenção: credenciais erradas de 127.0.0.1"), 6u)
      << log;
  EXPECT_THAT(log, Not(HasSubstr(kSenha)));
  EXPECT_THAT(log, Not(HasSubstr(FBasic(kUsuario + ":" + kSenha).substr(6))));
  EXPECT_THAT(log, Not(HasSubstr("Authorization")));
}

// Without the two keys nothing asks for credentials: the page answers every
// client, one that sends an Authorization header too, with the same bytes.
TEST(AcessoManutencao, SemAsChavesAPaginaNaoPedeNada) {
  Sentrova s("");
  ASSERT_TRUE(s.Pronto()) << s.Erros() << s.App().Log();
  const TRespostaBruta sem = FEnviaBruto(s.Porta(), FMontaPedido("GET", "/"), seconds(30));
  const TRespostaBruta com = FEnviaBruto(
      s.Porta(), "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: " + FBasic(kUsuario + ":" + kSenha) + "\r\n\r\n",
      seconds(30));
  ASSERT_THAT(sem.Bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(com.Bytes, sem.Bytes);
  EXPECT_THAT(sem.Bytes, Not(HasSubstr("WWW-Authenticate")));
}
