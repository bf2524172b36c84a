/*
 * Asks the running service for its status over HTTP and lays the answer out as an aligned text
 * table with an exit code. FConsultaStatus takes the address and port from the configuration file,
 * FPedeStatusJson makes the exchange and FInterpretaStatus turns the JSON into lines. A failure in
 * any of these steps comes back as one error line, with the code still at its initial
 * StatusServicoNaoResponde. Only a status that was read to its end replaces that code.
 */
#include "service/ConsultaStatus.h"

#include <algorithm>
#include <cstdio>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/IniFile.h"
#include "service/GerenciadorWeb.h"
#include "service/RespostasEstado.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

// Characters shown, for the columns: UTF-8 continuation bytes take no room.
size_t FLargura(const std::string& texto) {
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. "ENDEREÇO" is
  // 9 bytes long but counts as 8.
  return static_cast<size_t>(
      std::count_if(texto.begin(), texto.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string FTempo(std::chrono::seconds duracao) {
  // A start later than the service's "now" would give a negative time, which is shown as zero. As
  // an example, 90061 s becomes "1d 01:01:01".
  long long s = std::max<long long>(0, duracao.count());
  char texto[48];
  if (s >= 86400)
    std::snprintf(texto, sizeof texto, "%lldd %02lld:%02lld:%02lld", s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60);
  else
    std::snprintf(texto, sizeof texto, "%02lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
  return texto;
}

// Strings are taken out with get because dump would leave them in quotes; a number such as 42 is
// written by dump.
std::string FTexto(const Json& valor) {
  if (valor.is_null()) return "-";
  if (valor.is_string()) return valor.get<std::string>();
  return valor.dump();
}

}  // namespace

std::optional<std::string> FPedeStatusJson(const std::string& endereco, uint16_t porta,
                                           std::chrono::milliseconds prazo, std::string& erro) {
  try {
    asio::io_context contexto;
    beast::tcp_stream fluxo(contexto);
    http::request<http::empty_body> pedido{http::verb::get, "/status.json", 11};
    pedido.set(http::field::host, endereco + ":" + std::to_string(porta));
    pedido.set(http::field::connection, "close");
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A longer body ends the read with an error, which bounds the memory an answer can take.
    parser.body_limit(16 * 1024 * 1024);
    beast::error_code falha;
    // One deadline for the whole exchange.
    fluxo.expires_after(prazo);
    // The stream's deadline acts on asynchronous operations only, hence the handlers even though
    // the caller waits. Each step starts the next one only on success, so falha holds the error
    // that ended the chain. An address that is not dotted IPv4 throws here and is caught below.
    fluxo.async_connect(tcp::endpoint(asio::ip::make_address_v4(endereco), porta), [&](beast::error_code ec) {
      if (ec) {
        falha = ec;
        return;
      }
      http::async_write(fluxo, pedido, [&](beast::error_code ec, size_t) {
        if (ec) {
          falha = ec;
          return;
        }
        http::async_read(fluxo, buffer, parser, [&](beast::error_code ec, size_t) { falha = ec; });
      });
    });
    // Runs the handlers on this thread and returns when none is left, so the locals they hold by
    // reference outlive them.
    contexto.run();
    if (falha) {
      erro = falha == beast::error::timeout ? "sem resposta em " + std::to_string(prazo.count() / 1000) + " s"
                                            : falha.message();
      return std::nullopt;
    }
    if (parser.get().result() != http::status::ok) {
      erro = "resposta HTTP " + std::to_string(parser.get().result_int());
      return std::nullopt;
    }
    return parser.release().body();
  } catch (const std::exception& e) {
    erro = e.what();
    return std::nullopt;
  }
}

TResultadoStatus FInterpretaStatus(const std::string& json) {
  TResultadoStatus resultado;
  // The heading is the first row, so it counts in the column widths. Its size also sets the number
  // of widths, so a row must not have more cells than it.
  std::vector<std::vector<std::string>> tabela{
      {"ID", "ENDEREÇO", "SITUAÇÃO", "PID", "ATIVO HÁ", "REINÍCIOS", "CONEXÕES", "ÚLTIMA FALHA"}};
  // Stays true when there are no instances, so an empty list gives StatusTodasRespondem.
  bool todas = true;
  try {
    const Json raiz = Json::parse(json);
    // The service's own clock is the reference for the running times, so a different clock on the
    // asking side does not change them.
    const auto agora = FLeMomentoIso8601(raiz.at("now").get<std::string>());
    for (const Json& i : raiz.at("instances")) {
      const std::string situacao = i.at("state").get<std::string>();
      // A disabled instance is listed but does not affect the exit code.
      if (i.at("enabled").get<bool>() && situacao != "answering") todas = false;
      std::string ativo = "-";
      const Json& inicio = i.at("server_started_at");
      if (inicio.is_string() && agora)
        if (const auto momento = FLeMomentoIso8601(inicio.get<std::string>()))
          ativo = FTempo(std::chrono::duration_cast<std::chrono::seconds>(*agora - *momento));
      std::string falha = "-";
      if (const Json& f = i.at("last_failure"); f.is_object())
        falha = f.at("at").get<std::string>() + " " + f.at("reason").get<std::string>();
      // The attachments are looked up only for an answering instance; for the others the field may
      // be absent.
      const bool responde = situacao == "answering";
      tabela.push_back({i.at("id").get<std::string>(),
                        i.at("address").get<std::string>() + ":" + i.at("port").get<std::string>(), situacao,
                        FTexto(i.at("pid")), ativo, FTexto(i.at("restarts")),
                        responde ? FTexto(i.at("attachments")) : "-", falha});
    }
  } catch (const std::exception& e) {
    // A missing field or one of the wrong type throws, and the rows made so far are dropped: the
    // result is a whole table or this one line.
    resultado.Linhas = {std::string("A resposta do serviço não é um status: ") + e.what()};
    return resultado;
  }
  std::vector<size_t> larguras(tabela.front().size(), 0);
  for (const auto& linha : tabela)
    for (size_t c = 0; c < linha.size(); ++c) larguras[c] = std::max(larguras[c], FLargura(linha[c]));
  for (const auto& linha : tabela) {
    std::string texto;
    for (size_t c = 0; c < linha.size(); ++c) {
      texto += linha[c];
      // Pads to the column's width plus two blanks: a 4-character cell in a column of 8 gets 6.
      // The last column gets none, so lines have no padding at their end.
      if (c + 1 < linha.size()) texto += std::string(larguras[c] - FLargura(linha[c]) + 2, ' ');
    }
    resultado.Linhas.push_back(std::move(texto));
  }
  resultado.Codigo = todas ? StatusTodasRespondem : StatusAlgumaNaoResponde;
  return resultado;
}

TResultadoStatus FConsultaStatus(const std::string& arquivoIni, std::chrono::milliseconds prazo) {
  TResultadoStatus resultado;
  std::string endereco;
  int porta = 0;
  try {
    const TIniMemoria ini = TIniMemoria::FCarrega(arquivoIni);
    // These defaults must stay equal to those in TConfiguracaoSupervisor::FLe, or the question
    // would go to another port or address than the service uses.
    porta = FConvertePorta(ini.LeString("CONFIG", "MANTAINANCEPORT", "4751"));
    endereco = ini.LeString("CONFIG", "MANTAINANCEBIND", "0.0.0.0");
    // The result is not used; the call is here for its check, and what it raises is reported
    // below.
    FConverteEnderecoIPv4(endereco);
  } catch (const std::exception& e) {
    resultado.Linhas = {"Não foi possível ler \"" + arquivoIni + "\": " + e.what()};
    return resultado;
  }
  // A service that listens on every address answers on loopback.
  if (endereco == "0.0.0.0") endereco = "127.0.0.1";
  std::string erro;
  const std::optional<std::string> json = FPedeStatusJson(endereco, static_cast<uint16_t>(porta), prazo, erro);
  if (!json) {
    resultado.Linhas = {"O serviço não respondeu em " + endereco + ":" + std::to_string(porta) + ": " + erro};
    return resultado;
  }
  return FInterpretaStatus(*json);
}
