// Describing a return address, alike on every system: the line's layout, the
// routine, the source file and the line from the program's debug information
// (read with libbacktrace, when the build has it), and the offsets. Which
// module holds the address and how the reader is opened lives beside this
// file.
#include "platform/Pilha.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/DescricaoPilhaInterna.h"

#ifdef SENTROVA_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace {
// A line's code is looked for at most this far before the address.
constexpr uintptr_t kMaxBytesLinha = 16384;

struct TLocal {
  std::string arquivo;  // empty: unknown
  int linha = 0;        // 0: unknown (also code the compiler gave no line, such as cold parts)
  std::string rotina;  // as recorded, possibly mangled
};

std::string FDemangle(const std::string& nome) {
  int estado = 0;
  std::unique_ptr<char, void (*)(void*)> texto(
      abi::__cxa_demangle(nome.c_str(), nullptr, nullptr, &estado), std::free);
  return estado == 0 && texto ? std::string(texto.get()) : nome;
}

std::string FSemExtensao(const std::string& nome) {
  size_t ponto = nome.rfind('.');
  return ponto == std::string::npos || ponto == 0 ? nome : nome.substr(0, ponto);
}

std::string FHex8(uintptr_t valor) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%08" PRIXPTR, valor);
  return texto;
}

std::string FHexComSinal(intptr_t valor) {
  char texto[40];
  uintptr_t absoluto = valor < 0 ? -static_cast<uintptr_t>(valor) : static_cast<uintptr_t>(valor);
  std::snprintf(texto, sizeof texto, "%c0x%" PRIXPTR, valor < 0 ? '-' : '+', absoluto);
  return texto;
}

std::string FComSinal(long valor) { return (valor < 0 ? "" : "+") + std::to_string(valor); }

std::string FPreenche(std::string texto, size_t largura) {
  if (texto.size() < largura) texto.resize(largura, ' ');
  return texto;
}

#ifdef SENTROVA_LIBBACKTRACE
// Held while the debug information reader is used.
std::mutex& FTravaLeitor() {
  static std::mutex trava;
  return trava;
}

struct TColeta {
  TLocal local;
  TSimbolo simbolo;
  std::string erro;
};

void PAnotaErro(void* dados, const char* mensagem, int numero) {
  // -1 only says that there is no debug information (or no symbol table):
  // not an error here.
  if (numero == -1) return;
  auto* erro = static_cast<std::string*>(dados);
  if (erro->empty()) *erro = mensagem ? mensagem : "erro desconhecido";
  if (numero > 0) *erro += std::string(" (") + std::to_string(numero) + ")";
}

int PAnotaLocal(void* dados, uintptr_t, const char* arquivo, int linha, const char* rotina) {
  // Called innermost first for inlined code; the last call is the routine
  // that owns the machine code.
  auto* coleta = static_cast<TColeta*>(dados);
  coleta->local.arquivo = arquivo ? arquivo : "";
  coleta->local.linha = arquivo && linha > 0 ? linha : 0;
  coleta->local.rotina = rotina ? rotina : "";
  return 0;
}

void PAnotaErroColeta(void* dados, const char* mensagem, int numero) {
  PAnotaErro(&static_cast<TColeta*>(dados)->erro, mensagem, numero);
}

void PAnotaSimbolo(void* dados, uintptr_t, const char* nome, uintptr_t inicio, uintptr_t) {
  auto* coleta = static_cast<TColeta*>(dados);
  if (nome == nullptr) return;
  coleta->simbolo.nome = nome;
  coleta->simbolo.inicio = inicio;
}

// One reader for the process: libbacktrace keeps what it read for the life of
// the process and cannot release it. It is used by one thread at a time
// (FTravaLeitor): libbacktrace's threaded mode lets threads that look up the
// same unit at once each read it, and keeps every copy.
const TLeitorDepuracao& FLeitor() {
  static const TLeitorDepuracao leitor = [] {
    std::lock_guard<std::mutex> trava(FTravaLeitor());
    TLeitorDepuracao aberto = FAbreLeitorDepuracao();
    PAliviaLeitorDepuracao();
    return aberto;
  }();
  return leitor;
}

void PVerificaErro(const std::string& erro) {
  if (!erro.empty()) throw std::runtime_error("informação de depuração ilegível: " + erro);
}

TLocal FLocal(uintptr_t endereco) {
  const TLeitorDepuracao& leitor = FLeitor();
  PVerificaErro(leitor.erro);
  TColeta coleta;
  if (leitor.estado != nullptr)
    backtrace_pcinfo(leitor.estado, endereco - leitor.desvio, PAnotaLocal, PAnotaErroColeta, &coleta);
  PVerificaErro(coleta.erro);
  return coleta.local;
}

TSimbolo FSimboloDepuracao(uintptr_t endereco) {
  const TLeitorDepuracao& leitor = FLeitor();
  TColeta coleta;
  if (leitor.estado != nullptr)
    backtrace_syminfo(leitor.estado, endereco - leitor.desvio, PAnotaSimbolo, PAnotaErroColeta, &coleta);
  PVerificaErro(coleta.erro);
  if (!coleta.simbolo.nome.empty()) coleta.simbolo.inicio += leitor.desvio;
  return coleta.simbolo;
}
#else
// Built without a debug information reader: what the system's module
// look-up gives alone.
TLocal FLocal(uintptr_t) { return TLocal(); }
TSimbolo FSimboloDepuracao(uintptr_t) { return TSimbolo(); }
#endif

bool FMesmaLinha(const TLocal& a, const TLocal& b) {
  return a.linha == b.linha && a.arquivo == b.arquivo;
}

// Lowest address of the run of code, ending at `endereco`, that belongs to
// the same source line (never before the routine's start).
uintptr_t FInicioLinha(uintptr_t endereco, const TLocal& local, uintptr_t inicioRotina) {
  uintptr_t limite = endereco > kMaxBytesLinha ? endereco - kMaxBytesLinha : 0;
  if (inicioRotina != 0 && inicioRotina <= endereco && inicioRotina > limite) limite = inicioRotina;
  uintptr_t inicio = endereco;
  while (inicio > limite && FMesmaLinha(FLocal(inicio - 1), local)) --inicio;
  return inicio;
}

std::string FItensLinha(uintptr_t retorno, const TLocal& local, const TSimbolo& simbolo) {
  uintptr_t chamada = retorno - 1;
  std::string distancia = "?";
  if (simbolo.inicio != 0) {
    TLocal primeira = FLocal(simbolo.inicio);
    if (primeira.linha > 0 && primeira.arquivo == local.arquivo) distancia = FComSinal(local.linha - primeira.linha);
  }
  uintptr_t inicioLinha = FInicioLinha(chamada, local, simbolo.inicio);
  return " (" + std::to_string(local.linha) + ", \"" + FNomeDoArquivo(local.arquivo) + "\", " +
         distancia + ") " + FHexComSinal(static_cast<intptr_t>(retorno - inicioLinha));
}
}  // namespace

#ifdef SENTROVA_LIBBACKTRACE
TLeitorDepuracao FLeitorDoArquivo(const char* arquivo, uintptr_t desvio) {
  TLeitorDepuracao l;
  l.desvio = desvio;
  // Not threaded: its users hold FTravaLeitor.
  l.estado = backtrace_create_state(arquivo, 0, PAnotaErro, &l.erro);
  if (l.estado != nullptr) {
    // The debug information is read at the first look-up; do it now so
    // that a failure shows on every description, not only the first.
    TColeta coleta;
    backtrace_pcinfo(l.estado, reinterpret_cast<uintptr_t>(&FLeitorDoArquivo) - l.desvio, PAnotaLocal,
                     PAnotaErroColeta, &coleta);
    if (!coleta.erro.empty() && l.erro.empty()) l.erro = coleta.erro;
  }
  return l;
}
#endif

std::string FCabecalhoQuadro(uintptr_t deslocamento, const std::string& modulo, uintptr_t retorno) {
  return "(" + FHex8(deslocamento) + "){" + FPreenche(modulo, 12) + "} [" + FHex8(retorno) + "]";
}

std::string FItensRotina(uintptr_t retorno, const std::string& modulo,
                         const std::optional<TSimbolo>& simboloModulo) {
#ifdef SENTROVA_LIBBACKTRACE
  FLeitor();
  std::lock_guard<std::mutex> trava(FTravaLeitor());
  struct TAlivia {
    ~TAlivia() { PAliviaLeitorDepuracao(); }
  } alivia;
#endif
  // The call instruction ends at the return address: look up the byte before.
  uintptr_t chamada = retorno - 1;
  TLocal local = FLocal(chamada);
  TSimbolo simbolo = FSimboloDepuracao(chamada);
  if (simbolo.nome.empty() && simboloModulo) simbolo = *simboloModulo;
  // The symbol names the routine fully (class and parameters); the debug
  // information's own name may be the bare one.
  std::string rotina = FDemangle(!simbolo.nome.empty() ? simbolo.nome : local.rotina);
  if (rotina.empty()) return std::string();

  std::string unidade = FSemExtensao(FNomeDoArquivo(!local.arquivo.empty() ? local.arquivo : modulo));
  std::string itens = " " + unidade + "." + rotina;
  if (local.linha > 0) return itens + FItensLinha(retorno, local, simbolo);
  if (simbolo.inicio != 0) itens += " " + FHexComSinal(static_cast<intptr_t>(retorno - simbolo.inicio));
  return itens;
}

void PPreparaDescricaoPilha() {
#ifdef SENTROVA_LIBBACKTRACE
  FLeitor();
#endif
}
