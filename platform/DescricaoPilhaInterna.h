// Between the description of stack frames kept alike on every system
// (platform/DescricaoPilha.cpp) and each system's module look-up and debug
// information reader (posix/, win32/). Not for other callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Code of a module starts one page after its load address.
constexpr uintptr_t kInicioCodigo = 0x1000;

struct TSimbolo {
  std::string nome;  // possibly mangled; empty when unknown
  uintptr_t inicio = 0;
};

// The file name of a path, as the system writes paths (system's file).
std::string FNomeDoArquivo(const std::string& caminho);

// The first three items of a frame's line: "(OOOOOOOO){module      } [AAAAAAAA]".
std::string FCabecalhoQuadro(uintptr_t deslocamento, const std::string& modulo, uintptr_t retorno);

// The rest of a frame's line, from the program's debug information:
// " unit.routine" and the line's items, or empty when no routine is known.
// `modulo` (a file name) stands for the unit when the source file is
// unknown; `simboloModulo`, the module's own symbol for the address, names
// the routine when the debug information names none. Raises
// std::runtime_error when the debug information exists but cannot be read.
std::string FItensRotina(uintptr_t retorno, const std::string& modulo,
                         const std::optional<TSimbolo>& simboloModulo);

#ifdef SENTROVA_LIBBACKTRACE
struct backtrace_state;

// A reader of the program's debug information.
struct TLeitorDepuracao {
  backtrace_state* estado = nullptr;
  std::string erro;      // a failure to read debug information that does exist
  uintptr_t desvio = 0;  // load address less the address the information was linked for (modulo 2^64)
};

// Opens the reader of the running program (system's file). Called once per
// process; the reader is kept for the life of the process.
TLeitorDepuracao FAbreLeitorDepuracao();

// Gives the system back the pages of the debug information files that the
// reader has read so far (they stay mapped and are read again from the
// system's file cache when needed). Called with the reader's lock held, after
// each use.
void PAliviaLeitorDepuracao();

// A reader of `arquivo` (null: the running program, found by libbacktrace),
// whose addresses lie `desvio` below the loaded ones. The information is read
// here, so that a failure shows on every description, not only the first.
// libbacktrace keeps `arquivo` for the life of the process.
TLeitorDepuracao FLeitorDoArquivo(const char* arquivo, uintptr_t desvio);
#endif
