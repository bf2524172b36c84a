// Describing a return address: dladdr gives the module and its load address;
// the program's debug information (read with libbacktrace, when the build
// found it) gives the routine, the source file and the line.
#include "platform/Pilha.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <memory>
#include <stdexcept>

#ifdef SENTROVA_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace {
// Code of a module starts one page after its load address.
constexpr uintptr_t kInicioCodigo = 0x1000;
// A line's code is looked for at most this far before the address.
constexpr uintptr_t kMaxBytesLinha = 16384;

struct TLocal {
  std::string arquivo;  // empty: unknown
  int linha = 0;        // 0: unknown (also code the compiler gave no line, such as cold parts)
  std::string rotina;  // as recorded, possibly mangled
};

struct TSimbolo {
  std::string nome;  // possibly mangled; empty when unknown
  uintptr_t inicio = 0;
};

std::string FDemangle(const std::string& nome) {
  int estado = 0;
  std::unique_ptr<char, void (*)(void*)> texto(
      abi::__cxa_demangle(nome.c_str(), nullptr, nullptr, &estado), std::free);
  return estado == 0 && texto ? std::string(texto.get()) : nome;
}

std::string FNomeDoArquivo(const std::string& caminho) {
  size_t barra = caminho.rfind('/');
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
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
struct TLeitorDepuracao {
  backtrace_state* estado = nullptr;
  std::string erro;  // a failure to read debug information that does exist
};

struct TColeta {
  TLocal local;
  TSimbolo simbolo;
  std::string erro;
};

void PAnotaErro(void* dados, const char* mensagem, int numero) {
  // -1 only says that there is no debug information: not an error here.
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
// the process and cannot release it.
const TLeitorDepuracao& FLeitor() {
  static const TLeitorDepuracao leitor = [] {
    TLeitorDepuracao l;
    l.estado = backtrace_create_state(nullptr, 1, PAnotaErro, &l.erro);
    if (l.estado != nullptr) {
      // The debug information is read at the first look-up; do it now so
      // that a failure shows on every description, not only the first.
      TColeta coleta;
      backtrace_pcinfo(l.estado, reinterpret_cast<uintptr_t>(&FLeitor), PAnotaLocal,
                       PAnotaErroColeta, &coleta);
      if (!coleta.erro.empty() && l.erro.empty()) l.erro = coleta.erro;
    }
    return l;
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
    backtrace_pcinfo(leitor.estado, endereco, PAnotaLocal, PAnotaErroColeta, &coleta);
  PVerificaErro(coleta.erro);
  return coleta.local;
}

TSimbolo FSimboloDepuracao(uintptr_t endereco) {
  const TLeitorDepuracao& leitor = FLeitor();
  TColeta coleta;
  if (leitor.estado != nullptr)
    backtrace_syminfo(leitor.estado, endereco, PAnotaSimbolo, PAnotaErroColeta, &coleta);
  PVerificaErro(coleta.erro);
  return coleta.simbolo;
}
#else
// Built without a debug information reader: dladdr alone.
TLocal FLocal(uintptr_t) { return TLocal(); }
TSimbolo FSimboloDepuracao(uintptr_t) { return TSimbolo(); }
#endif

TSimbolo FSimbolo(uintptr_t endereco, const Dl_info& info) {
  TSimbolo simbolo = FSimboloDepuracao(endereco);
  if (simbolo.nome.empty() && info.dli_sname != nullptr) {
    simbolo.nome = info.dli_sname;
    simbolo.inicio = reinterpret_cast<uintptr_t>(info.dli_saddr);
  }
  return simbolo;
}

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

void PPreparaDescricaoPilha() {
#ifdef SENTROVA_LIBBACKTRACE
  FLeitor();
#endif
}

std::string FDescreveQuadro(void* endereco) {
  uintptr_t retorno = reinterpret_cast<uintptr_t>(endereco);
  Dl_info info{};
  if (dladdr(endereco, &info) == 0) info = Dl_info{};
  uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string modulo = info.dli_fname ? FNomeDoArquivo(info.dli_fname) : std::string("?");
  std::string texto = "(" + FHex8(retorno - base - kInicioCodigo) + "){" + FPreenche(modulo, 12) +
                      "} [" + FHex8(retorno) + "]";

  // The call instruction ends at the return address: look up the byte before.
  uintptr_t chamada = retorno - 1;
  TLocal local = FLocal(chamada);
  TSimbolo simbolo = FSimbolo(chamada, info);
  // The symbol names the routine fully (class and parameters); the debug
  // information's own name may be the bare one.
  std::string rotina = FDemangle(!simbolo.nome.empty() ? simbolo.nome : local.rotina);
  if (rotina.empty()) return texto;

  std::string unidade = FSemExtensao(FNomeDoArquivo(!local.arquivo.empty() ? local.arquivo : modulo));
  texto += " " + unidade + "." + rotina;
  if (local.linha > 0) return texto + FItensLinha(retorno, local, simbolo);
  if (simbolo.inicio != 0) texto += " " + FHexComSinal(static_cast<intptr_t>(retorno - simbolo.inicio));
  return texto;
}
