// Describing a return address on Windows: the module that holds it and its
// load address (GetModuleHandleEx); for the program's own executable, its
// DWARF debug information is read with libbacktrace's PE/COFF reader when the
// build has it (GCC's libbacktrace, built for the target from GCC's sources,
// as the Linux build uses the one GCC ships). The line itself is made in
// platform/DescricaoPilha.cpp.
//
// The debug information and the symbol table give addresses for the image
// loaded at its preferred base (the ImageBase of its PE header on disk); the
// system may load it elsewhere (ASLR), so addresses are moved by the
// difference before and after each look-up. A program without debug
// information (stripped) is described by module and offsets, the first three
// items of the line.
#include "platform/Pilha.h"

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <optional>

#include "platform/DescricaoPilhaInterna.h"

namespace {
std::string FCaminhoModulo(HMODULE modulo) {
  char caminho[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(modulo, caminho, MAX_PATH);
  return std::string(caminho, n);
}

#ifdef SENTROVA_LIBBACKTRACE
// The ImageBase of the PE header in the file: the base its debug information
// and symbols were linked for. 0 when the file cannot be read as PE.
uintptr_t FBasePreferida(const std::string& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  auto le = [&arquivo](std::streamoff onde, void* destino, std::streamsize tamanho) {
    arquivo.seekg(onde);
    arquivo.read(static_cast<char*>(destino), tamanho);
    return static_cast<bool>(arquivo);
  };
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS64 nt{};
  if (!le(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return 0;
  if (!le(dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return 0;
  return static_cast<uintptr_t>(nt.OptionalHeader.ImageBase);
}
#endif
}  // namespace

// The file name of a path written with either separator (the debug
// information holds the build machine's paths).
std::string FNomeDoArquivo(const std::string& caminho) {
  size_t barra = caminho.find_last_of("\\/");
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

#ifdef SENTROVA_LIBBACKTRACE
// libbacktrace reads the executable into memory of its own here: nothing to
// give back.
void PAliviaLeitorDepuracao() {}

// The reader of the program's own executable.
TLeitorDepuracao FAbreLeitorDepuracao() {
  HMODULE programa = GetModuleHandleA(nullptr);
  std::string caminho = FCaminhoModulo(programa);
  uintptr_t preferida = FBasePreferida(caminho);
  if (preferida == 0) {
    TLeitorDepuracao l;
    l.erro = "cabeçalho PE ilegível em " + caminho;
    return l;
  }
  // libbacktrace keeps the pointer it is given, for the life of the process.
  static const std::string arquivo = caminho;
  return FLeitorDoArquivo(arquivo.c_str(), reinterpret_cast<uintptr_t>(programa) - preferida);
}
#endif

std::string FDescreveQuadro(void* endereco) {
  uintptr_t retorno = reinterpret_cast<uintptr_t>(endereco);
  HMODULE modulo = nullptr;
  std::string nome;
  uintptr_t base = 0;
  if (endereco != nullptr &&
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(endereco), &modulo)) {
    nome = FNomeDoArquivo(FCaminhoModulo(modulo));
    base = reinterpret_cast<uintptr_t>(modulo);
  }
  uintptr_t deslocamento = base != 0 ? retorno - base - kInicioCodigo : retorno;
  std::string texto = FCabecalhoQuadro(deslocamento, nome, retorno);
  // Only the program's own debug information is read (the log lists only
  // the program's frames).
  if (modulo == nullptr || modulo != GetModuleHandleA(nullptr)) return texto;
  return texto + FItensRotina(retorno, nome, std::nullopt);
}
