/*
 * Serves the maintenance pages: a request that passes the access check is logged and then gets
 * either a state document or the status page. State paths are answered from the supervisor's
 * snapshot, while the page takes its rows from Coleta, which is given FColetaLinhas to probe the
 * instances and read their records. PInicializa builds these parts and starts the server last,
 * because the server's callbacks use them through this object. The free functions ahead of the
 * class turn configuration texts into numbers and make request parameters fit for one log line.
 */
#include "service/GerenciadorWeb.h"

#include <charconv>
#include <mutex>

#include "common/Errors.h"
#include "common/Log.h"
#include "platform/Sistema.h"
#include "service/GerenciadorFireBird.h"
#include "service/PaginaStatus.h"
#include "service/RespostasEstado.h"

int FConverteInteiro(const std::string& texto) {
  // from_chars takes a '-' but not a '+'.
  std::string_view numero = texto;
  if (!numero.empty() && numero.front() == '+') numero.remove_prefix(1);
  // Stripping the plus turns "+-5" into "-5", which from_chars would accept; the first character
  // of the whole text gives it away.
  const bool sinalDuplo = !numero.empty() && numero.front() == '-' && texto.front() == '+';
  int valor = 0;
  auto [resto, erro] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
  // resto must reach the end, which refuses "12a"; a number beyond the range of int is reported
  // through erro.
  if (numero.empty() || sinalDuplo || erro != std::errc() || resto != numero.data() + numero.size())
    throw EErroConversao("'" + texto + "' não é um valor inteiro válido");
  return valor;
}

int FConvertePorta(const std::string& texto) {
  const int porta = FConverteInteiro(texto);
  if (porta < 1 || porta > 65535) throw EErroConversao("'" + texto + "' não é uma porta TCP válida (1 a 65535)");
  return porta;
}

TEnderecoIPv4 FConverteEnderecoIPv4(const std::string& texto) {
  TEnderecoIPv4 endereco{};
  size_t inicio = 0;
  for (size_t parte = 0; parte < endereco.size(); ++parte) {
    // The last part takes all the rest of the text, so a fifth part lands in it and is refused,
    // since from_chars stops at the dot.
    size_t fim = parte + 1 < endereco.size() ? texto.find('.', inicio) : texto.size();
    if (fim == std::string::npos) fim = inicio;  // a part missing
    // inicio is at most texto.size() here, so substr cannot throw; a missing part gives an empty
    // view, which fails below.
    const std::string_view numero = std::string_view(texto).substr(inicio, fim - inicio);
    unsigned valor = 0;
    auto [resto, erro] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
    // Leading zeros are refused because some readers take "010" as octal 8.
    const bool valido = !numero.empty() && numero.size() <= 3 && numero.front() >= '0' && numero.front() <= '9' &&
                        (numero.size() == 1 || numero.front() != '0') && erro == std::errc() &&
                        resto == numero.data() + numero.size() && valor <= 255;
    if (!valido) throw EErroConversao("'" + texto + "' não é um endereço IPv4 válido");
    endereco[parte] = static_cast<uint8_t>(valor);
    inicio = fim + 1;
  }
  return endereco;
}

std::string FTextoParametros(const std::vector<std::string>& Parametros) {
  static const char kHexa[] = "0123456789ABCDEF";
  // A UTF-8 sequence is its first byte and up to three continuation bytes.
  constexpr size_t MaxBytesCaractere = 4;
  auto fContinuacao = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::string texto;
  size_t corte = 0;  // where the last whole character that fits ends
  for (const std::string& item : Parametros) {
    // The line end added to each item becomes two spaces, which part the items in the log.
    const std::string bytes = item + "\r\n";
    size_t inicioCaractere = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      const auto b = static_cast<unsigned char>(c);
      if (c == '\r' || c == '\n') {
        texto += ' ';
      } else if (b < 0x20 || b == 0x7F) {
        // Byte 0x1B is written as the four characters \x1B: the high half gives 1, the low half B.
        texto += "\\x";
        texto += kHexa[b >> 4];
        texto += kHexa[b & 0x0F];
      } else {
        texto += c;
      }
      // The four-byte limit keeps a run of stray continuation bytes from counting as one endless
      // character.
      const bool fimCaractere = i + 1 == bytes.size() || !fContinuacao(bytes[i + 1]) ||
                                i + 1 - inicioCaractere >= MaxBytesCaractere;
      if (!fimCaractere) continue;
      inicioCaractere = i + 1;
      // corte moves only at the end of a character, so neither a UTF-8 sequence nor an escape is
      // split. Were the limit 10, nine letters followed by a two-byte character would reach 11 and
      // be cut back to 9. The mark comes on top of the limit.
      if (texto.size() <= MaxTextoRequisicaoLog) {
        corte = texto.size();
      } else {
        // Too long: the rest would be cut off anyway.
        texto.resize(corte);
        return texto + MarcaTextoCortado;
      }
    }
  }
  return texto;
}

TDmGerenciadorWeb::TDmGerenciadorWeb() = default;

TDmGerenciadorWeb::~TDmGerenciadorWeb() {
  // Stopped first because its callbacks use Coleta and Acesso, which are about to be destroyed.
  if (HTTPServer) HTTPServer->Desativa();
}

void TDmGerenciadorWeb::PInicializa(TDmGerenciadorFireBird& Gerenciador_) {
  FLog().PDebug(this, "Inicializando interface web");
  Gerenciador = &Gerenciador_;
  if (HTTPServer) HTTPServer->Desativa();
  const int porta = FConvertePorta(Gerenciador->PortaManutencao());
  const TEnderecoIPv4 endereco = FConverteEnderecoIPv4(Gerenciador->EnderecoManutencao());
  TLimitesHTTP limites;
  limites.MaxConexoes = Gerenciador->MaxConexoes();
  limites.Prazo = PrazoRequisicao;
  limites.MaxCorpo = MaxCorpoRequisicao;
  // The old server goes before Coleta and Acesso are replaced, as its callbacks read both.
  HTTPServer.reset();
  Coleta = std::make_unique<TColetaCompartilhada>([this] { return FColetaLinhas(); });
  HTTPServer = std::make_unique<TServidorHTTP>([this](const TRequisicaoHTTP& r) { return HTTPServerCommandGet(r); },
                                               limites,
                                               [this](const std::string& m) { PAvisaFalhaConexao(m); });
  // Every request, whatever its path, passes here before it is dispatched.
  Acesso = std::make_unique<TAcessoManutencao>(Gerenciador->CredencialManutencao());
  // Set before Ativa, so no request can arrive ahead of the check.
  HTTPServer->SetPorteiro([this](const TRequisicaoHTTP& r) { return Acesso->FDesafio(r); });
  HTTPServer->Ativa(porta, endereco);
}

uint16_t TDmGerenciadorWeb::PortaLocal() const {
  return HTTPServer && HTTPServer->Ativo() ? HTTPServer->PortaLocal() : 0;
}

int TDmGerenciadorWeb::PedidosAguardandoColeta() const { return Coleta ? Coleta->Aguardando() : 0; }

TRespostaHTTP TDmGerenciadorWeb::HTTPServerCommandGet(const TRequisicaoHTTP& Requisicao) {
  // Before the error handling: a log that cannot be written answers 500.
  PLogaRequisicao(Requisicao);
  // Outside the try block, so an error raised here does not become the error page of
  // PTrataExcecao.
  if (std::optional<TRespostaHTTP> resposta = FRespostaEstado(Requisicao.Caminho)) return std::move(*resposta);
  try {
    return FPaginaStatus();
  } catch (const std::exception& e) {
    return PTrataExcecao(e);
  }
}

void TDmGerenciadorWeb::PLogaRequisicao(const TRequisicaoHTTP& Requisicao) {
  // Must raise when the line cannot be written.
  FLog().PInfoOuLevanta(this, "Recebida requisição HTTP de " + Requisicao.IP + ": " +
                                  FTextoParametros(Requisicao.Parametros));
}

std::vector<TLinhaStatus> TDmGerenciadorWeb::FColetaLinhas() {
  std::vector<TLinhaStatus> linhas;
  // The probes run without Trava; the records are read under it.
  Gerenciador->PColetaStatus();
  std::lock_guard<std::recursive_mutex> trava(Gerenciador->Trava());
  for (const TInformacoesBanco* r : Gerenciador->FRegistros()) {
    TLinhaStatus linha{r->ID, r->URL, r->Porta, r->Ativo, r->VersaoServidor, r->NumConexoes, r->NumBancos, {}};
    const int total = r->GetBancosCount();
    for (int i = 0; i < total; ++i) linha.Bancos.push_back(r->GetBancos(i));
    linhas.push_back(std::move(linha));
  }
  return linhas;
}

std::optional<TRespostaHTTP> TDmGerenciadorWeb::FRespostaEstado(const std::string& Caminho) {
  // The match is exact: "/health/" gives nullopt, and the caller goes on to the status page.
  if (Caminho != "/status.json" && Caminho != "/metrics" && Caminho != "/health") return std::nullopt;
  const TQuadroServico quadro = Gerenciador->Quadro().FQuadro();
  const TProcessoSentrova processo{FVersaoSentrova(), FIdProcesso()};
  if (Caminho == "/status.json")
    return TRespostaHTTP(FStatusJson(quadro, processo, std::chrono::system_clock::now()), 200, "application/json");
  if (Caminho == "/metrics")
    return TRespostaHTTP(FMetricas(quadro, processo), 200, "text/plain; version=0.0.4; charset=utf-8");
  const TSaude saude = FSaude(quadro);
  // A monitor can go by the status code alone; the reason is sent as the body in both cases.
  return TRespostaHTTP(saude.Motivo + "\n", saude.Saudavel ? 200 : 503, "text/plain; charset=utf-8");
}

// An error raised while collecting or building the page is left to HTTPServerCommandGet to catch.
std::string TDmGerenciadorWeb::FPaginaStatus() { return FCorpoPaginaStatus(*Coleta->FObtem()); }

std::string TDmGerenciadorWeb::PTrataExcecao(const std::exception& Erro) {
  FLog().PAlertaExcecao(this, Erro);
  return FPaginaErro(FNomeClasseErro(Erro), Erro.what());
}

void TDmGerenciadorWeb::PAvisaFalhaConexao(const std::string& Mensagem) { FLog().PAlerta(this, Mensagem); }
