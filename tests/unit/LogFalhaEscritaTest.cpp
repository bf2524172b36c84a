// The log when its file cannot be written: ordinary entries go on and report
// the failure aside, once a minute; a line cut short leaves nothing behind.
// Real faults: a directory in the file's place, and the file size limit,
// which cuts a write short the way a full disk does.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "common/Errors.h"
#include "common/Log.h"
#include "common/Objeto.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"

namespace fs = std::filesystem;

namespace {
class TRemetente : public TObjeto {
public:
  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }
};
const TRemetente Remetente;

// What the process writes to standard error while `acao` runs.
std::string FErrosDurante(const std::function<void()>& acao) {
  TDiretorioTemporario dir;
  std::fflush(stderr);
  int copia = dup(STDERR_FILENO);
  int arquivo = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(arquivo, STDERR_FILENO);
  close(arquivo);
  acao();
  std::fflush(stderr);
  dup2(copia, STDERR_FILENO);
  close(copia);
  return dir.Le("stderr");
}

size_t FOcorrencias(const std::string& texto, const std::string& trecho) {
  size_t n = 0;
  for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

// The file size limit of the process, set for the object's life; a write
// past it is cut short (SIGXFSZ ignored meanwhile).
class TLimiteTamanho {
public:
  explicit TLimiteTamanho(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &original_);
    tratador_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limite = original_;
    limite.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limite) == 0;
  }
  ~TLimiteTamanho() {
    setrlimit(RLIMIT_FSIZE, &original_);
    std::signal(SIGXFSZ, tratador_);
  }
  bool Ok() const { return ok_; }

private:
  rlimit original_{};
  void (*tratador_)(int) = nullptr;
  bool ok_ = false;
};
}  // namespace

TEST(LogFalhaEscrita, EntradasNaoLevantamEAFalhaEAvisadaUmaVez) {
  TDiretorioTemporario dir;
  TLog log("Aviso", dir.Caminho());
  fs::remove(log.NomeArquivo());
  fs::create_directory(log.NomeArquivo());
  std::string erros = FErrosDurante([&] {
    EXPECT_NO_THROW(log.PDebug(&Remetente, "perdida 1"));
    EXPECT_NO_THROW(log.PInfo(&Remetente, "perdida 2"));
    EXPECT_NO_THROW(log.PAlerta(&Remetente, "perdida 3"));
    EXPECT_NO_THROW(log.PErro(nullptr, "perdida 4"));
    EXPECT_NO_THROW(log.PAlertaExcecao(&Remetente, EErro("perdida 5")));
    EXPECT_NO_THROW(log.PErroExcecao(&Remetente, std::runtime_error("perdida 6")));
  });
  EXPECT_EQ(FOcorrencias(erros, "Não foi possível escrever no log: "), 1u) << erros;
  EXPECT_EQ(FOcorrencias(erros, log.NomeArquivo()), 1u) << erros;
  EXPECT_EQ(erros.find("perdida"), std::string::npos) << erros;

  // The line that must be written still raises, with the system's code.
  try {
    log.PInfoOuLevanta(&Remetente, "perdida 7");
    ADD_FAILURE() << "no error raised";
  } catch (const EErroEntradaSaida& e) {
    EXPECT_EQ(e.Codigo(), EISDIR);
  }

  fs::remove(log.NomeArquivo());
  log.PInfo(&Remetente, "escrita");
  EXPECT_EQ(FMensagensLog(FLeArquivo(log.NomeArquivo())), std::vector<std::string>{"escrita"});
}

TEST(LogFalhaEscrita, LinhaCortadaNaoDeixaPedacoNoArquivo) {
  TDiretorioTemporario dir;
  TLog log("Cortada", dir.Caminho());
  log.PInfo(&Remetente, "antes");
  const std::string antes = FLeArquivo(log.NomeArquivo());
  const std::string longa(300, 'x');
  std::string erros = FErrosDurante([&] {
    TLimiteTamanho limite(antes.size() + 100);  // room for part of the next line only
    ASSERT_TRUE(limite.Ok());
    EXPECT_NO_THROW(log.PAlerta(&Remetente, longa));
    EXPECT_EQ(FLeArquivo(log.NomeArquivo()), antes);
    try {
      log.PInfoOuLevanta(&Remetente, longa);
      ADD_FAILURE() << "no error raised";
    } catch (const EErroEntradaSaida& e) {
      EXPECT_EQ(e.Codigo(), EFBIG);
    }
    EXPECT_EQ(FLeArquivo(log.NomeArquivo()), antes);
  });
  EXPECT_NE(erros.find("Não foi possível escrever no log: "), std::string::npos) << erros;

  log.PInfo(&Remetente, "depois");
  std::string conteudo = FLeArquivo(log.NomeArquivo());
  EXPECT_TRUE(FLinhasPartidas(conteudo).empty()) << conteudo;
  EXPECT_EQ(FMensagensLog(conteudo),
            (std::vector<std::string>{"**** Log iniciado ****", "antes", "depois"}));
}
