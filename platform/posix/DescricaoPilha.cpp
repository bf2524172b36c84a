// Describing a return address on POSIX: dladdr gives the module, its load
// address and its exported symbol; libbacktrace finds the running program's
// debug information by itself. The line itself is made in
// platform/DescricaoPilha.cpp.
#include "platform/Pilha.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <utility>
#include <vector>

#include "platform/DescricaoPilhaInterna.h"

std::string FNomeDoArquivo(const std::string& caminho) {
  size_t barra = caminho.rfind('/');
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

#ifdef SENTROVA_LIBBACKTRACE
namespace {
// Set while this thread opens the reader.
thread_local bool AbrindoLeitor = false;

struct TProgramaCarregado {
  dl_phdr_info info{};
  size_t tamanho = 0;
  bool achado = false;
};

int FAchaPrograma(dl_phdr_info* info, size_t tamanho, void* dados) {
  // The program itself is the entry without a file name.
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') return 0;
  auto* programa = static_cast<TProgramaCarregado*>(dados);
  programa->tamanho = std::min(tamanho, sizeof programa->info);
  std::memcpy(&programa->info, info, programa->tamanho);
  programa->achado = true;
  return 1;
}

// The read-only views of files that libbacktrace has mapped and not yet
// unmapped: the debug information it reads again at each look-up.
struct TVistas {
  std::mutex trava;
  std::vector<std::pair<void*, size_t>> vistas;
};

TVistas& FVistas() {
  static TVistas vistas;
  return vistas;
}
}  // namespace

// The link sends the program's calls of mmap and munmap here (--wrap); only
// libbacktrace makes them.
extern "C" void* __real_mmap(void* endereco, size_t tamanho, int protecao, int opcoes, int arquivo, off_t inicio);
extern "C" int __real_munmap(void* endereco, size_t tamanho);

extern "C" void* __wrap_mmap(void* endereco, size_t tamanho, int protecao, int opcoes, int arquivo, off_t inicio) {
  void* vista = __real_mmap(endereco, tamanho, protecao, opcoes, arquivo, inicio);
  if (vista != MAP_FAILED && arquivo >= 0 && protecao == PROT_READ) {
    TVistas& v = FVistas();
    std::lock_guard<std::mutex> trava(v.trava);
    v.vistas.emplace_back(vista, tamanho);
  }
  return vista;
}

extern "C" int __wrap_munmap(void* endereco, size_t tamanho) {
  {
    // Forgotten before it is unmapped: a range given back to the system may
    // be mapped again by anyone.
    TVistas& v = FVistas();
    std::lock_guard<std::mutex> trava(v.trava);
    auto dentro = [&](const std::pair<void*, size_t>& vista) {
      auto* inicio = static_cast<char*>(vista.first);
      return inicio >= static_cast<char*>(endereco) && inicio < static_cast<char*>(endereco) + tamanho;
    };
    v.vistas.erase(std::remove_if(v.vistas.begin(), v.vistas.end(), dentro), v.vistas.end());
  }
  return __real_munmap(endereco, tamanho);
}

// The pages of a read-only view of a file are only copies of the file: once
// dropped they are read again (from the system's file cache) when touched.
void PAliviaLeitorDepuracao() {
  TVistas& v = FVistas();
  std::lock_guard<std::mutex> trava(v.trava);
  for (const auto& [inicio, tamanho] : v.vistas) madvise(inicio, tamanho, MADV_DONTNEED);
}

extern "C" int __real_dl_iterate_phdr(int (*visita)(dl_phdr_info*, size_t, void*), void* dados);

// libbacktrace learns where the program is loaded from dl_iterate_phdr, and
// then reads every loaded shared library and its separate debug file too
// (libc's alone holds some 20 MB), all while the loader's lock is held, which
// holds up a library loaded meanwhile. Only the program's own frames are
// described: while the reader is opened, it is shown the program alone, and
// outside the loader's lock (what the entry points to lives as long as the
// program). The link sends the program's calls of dl_iterate_phdr here
// (--wrap); those of shared libraries (the unwinder's) go to the C library.
extern "C" int __wrap_dl_iterate_phdr(int (*visita)(dl_phdr_info*, size_t, void*), void* dados) {
  if (!AbrindoLeitor) return __real_dl_iterate_phdr(visita, dados);
  TProgramaCarregado programa;
  __real_dl_iterate_phdr(FAchaPrograma, &programa);
  return programa.achado ? visita(&programa.info, programa.tamanho, dados) : 0;
}

TLeitorDepuracao FAbreLeitorDepuracao() {
  // Everything libbacktrace reads, it reads at the first look-up, which
  // FLeitorDoArquivo makes.
  struct TAbrindo {
    TAbrindo() { AbrindoLeitor = true; }
    ~TAbrindo() { AbrindoLeitor = false; }
  } abrindo;
  return FLeitorDoArquivo(nullptr, 0);
}
#endif

std::string FDescreveQuadro(void* endereco) {
  uintptr_t retorno = reinterpret_cast<uintptr_t>(endereco);
  Dl_info info{};
  if (dladdr(endereco, &info) == 0) info = Dl_info{};
  uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string modulo = info.dli_fname ? FNomeDoArquivo(info.dli_fname) : std::string("?");
  std::string texto = FCabecalhoQuadro(retorno - base - kInicioCodigo, modulo, retorno);
  std::optional<TSimbolo> simboloModulo;
  if (info.dli_sname != nullptr)
    simboloModulo = TSimbolo{info.dli_sname, reinterpret_cast<uintptr_t>(info.dli_saddr)};
  return texto + FItensRotina(retorno, modulo, simboloModulo);
}
