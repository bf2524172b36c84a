// Page requests sharing one status collection, with a collection that waits
// at a gate until the test opens it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Errors.h"
#include "service/ColetaCompartilhada.h"
#include "tests/support/Espera.h"

namespace {

using namespace std::chrono_literals;

// A collection that numbers itself (the row's ID is its number), announces
// that it began and waits until the test lets it end, or raises when told.
class TColetaComPortao {
public:
  std::vector<TLinhaStatus> FColeta() {
    std::unique_lock<std::mutex> trava(mutex_);
    const int numero = ++iniciadas_;
    mudou_.notify_all();
    mudou_.wait(trava, [&] { return liberadas_ >= numero; });
    if (falhar_ == numero) throw EErroFirebird("coleta " + std::to_string(numero) + " falhou");
    TLinhaStatus linha;
    linha.ID = std::to_string(numero);
    return {linha};
  }
  // Waits until collection `numero` has begun.
  bool FAguardaInicio(int numero) {
    std::unique_lock<std::mutex> trava(mutex_);
    return mudou_.wait_for(trava, 10s, [&] { return iniciadas_ >= numero; });
  }
  // Lets collections up to `numero` end.
  void Libera(int numero) {
    std::lock_guard<std::mutex> trava(mutex_);
    liberadas_ = numero;
    mudou_.notify_all();
  }
  void FalhaNa(int numero) {
    std::lock_guard<std::mutex> trava(mutex_);
    falhar_ = numero;
  }
  int Iniciadas() {
    std::lock_guard<std::mutex> trava(mutex_);
    return iniciadas_;
  }

private:
  std::mutex mutex_;
  std::condition_variable mudou_;
  int iniciadas_ = 0;
  int liberadas_ = 0;
  int falhar_ = 0;
};

// What one request got: the number of its collection, or the error's text.
struct TObtido {
  std::string ID;
  std::string Erro;
};

TObtido FObtem(TColetaCompartilhada& coleta) {
  try {
    return {coleta.FObtem()->at(0).ID, {}};
  } catch (const EErroFirebird& e) {
    return {{}, e.what()};
  }
}

// Requests that wait on a running collection, each on its own thread.
class TPedidos {
public:
  TPedidos(TColetaCompartilhada& coleta, int quantos) : coleta_(coleta), obtidos_(static_cast<size_t>(quantos)) {
    for (size_t i = 0; i < obtidos_.size(); ++i)
      threads_.emplace_back([&, i] { obtidos_[i] = FObtem(coleta); });
  }
  // Returns once every request waits for the running collection to end.
  void AguardaChegada() {
    ASSERT_TRUE(FEsperaAte([&] { return coleta_.Aguardando() == static_cast<int>(obtidos_.size()); }))
        << coleta_.Aguardando() << " waiting";
  }
  const std::vector<TObtido>& Termina() {
    for (auto& t : threads_) t.join();
    return obtidos_;
  }

private:
  TColetaCompartilhada& coleta_;
  std::vector<TObtido> obtidos_;
  std::vector<std::thread> threads_;
};

TEST(ColetaCompartilhadaThreads, PedidosDuranteUmaColetaEsperamAProximaQueServeATodos) {
  TColetaComPortao portao;
  TColetaCompartilhada coleta([&] { return portao.FColeta(); });
  std::thread primeiro_t;
  TObtido primeiro;
  primeiro_t = std::thread([&] { primeiro = FObtem(coleta); });
  ASSERT_TRUE(portao.FAguardaInicio(1));

  TPedidos durante(coleta, 8);
  durante.AguardaChegada();
  EXPECT_EQ(portao.Iniciadas(), 1);  // nobody started a second one meanwhile
  portao.Libera(1);
  ASSERT_TRUE(portao.FAguardaInicio(2));
  primeiro_t.join();
  EXPECT_EQ(primeiro.ID, "1");
  portao.Libera(2);
  for (const TObtido& o : durante.Termina()) EXPECT_EQ(o.ID, "2");  // began after they came, never "1"
  EXPECT_EQ(portao.Iniciadas(), 2);
  EXPECT_EQ(coleta.Iniciadas(), 2u);
}

TEST(ColetaCompartilhadaThreads, PedidoSemColetaEmCursoComecaUmaNovaSemGuardarNada) {
  TColetaComPortao portao;
  portao.Libera(1000);
  TColetaCompartilhada coleta([&] { return portao.FColeta(); });
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(FObtem(coleta).ID, std::to_string(i));
  EXPECT_EQ(portao.Iniciadas(), 3);
}

TEST(ColetaCompartilhadaThreads, ErroDaColetaVaiParaTodosOsPedidosQueElaServiaEAProximaRecomeca) {
  TColetaComPortao portao;
  portao.FalhaNa(2);
  TColetaCompartilhada coleta([&] { return portao.FColeta(); });
  std::thread primeiro([&] { EXPECT_EQ(FObtem(coleta).ID, "1"); });
  ASSERT_TRUE(portao.FAguardaInicio(1));
  TPedidos durante(coleta, 5);
  durante.AguardaChegada();
  portao.Libera(2);
  primeiro.join();
  for (const TObtido& o : durante.Termina()) {
    EXPECT_EQ(o.ID, "");
    EXPECT_EQ(o.Erro, "coleta 2 falhou");
  }
  portao.Libera(3);
  EXPECT_EQ(FObtem(coleta).ID, "3");
}

TEST(ColetaCompartilhadaThreads, SobCargaCadaPedidoRecebeUmaColetaQueComecouDepoisDeleChegar) {
  std::atomic<int> emCurso{0}, sobrepostas{0}, numero{0};
  TColetaCompartilhada coleta([&] {
    if (emCurso.fetch_add(1) != 0) ++sobrepostas;
    std::this_thread::sleep_for(200us);
    TLinhaStatus linha;
    linha.ID = std::to_string(numero.fetch_add(1) + 1);
    --emCurso;
    return std::vector<TLinhaStatus>{linha};
  });
  std::atomic<int> antigas{0}, pedidos{0};
  std::vector<std::thread> clientes;
  for (int c = 0; c < 16; ++c)
    clientes.emplace_back([&] {
      for (int p = 0; p < 50; ++p) {
        const uint64_t antes = coleta.Iniciadas();
        if (std::stoull(coleta.FObtem()->at(0).ID) <= antes) ++antigas;
        ++pedidos;
      }
    });
  for (auto& t : clientes) t.join();
  EXPECT_EQ(pedidos.load(), 800);
  EXPECT_EQ(antigas.load(), 0);
  EXPECT_EQ(sobrepostas.load(), 0);
}

}  // namespace
