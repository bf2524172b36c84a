// The executor that lets a caller give up a blocking call at its deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/ChamadaComPrazo.h"
#include "tests/support/Espera.h"

namespace {

using namespace std::chrono_literals;

// A call that blocks until the test opens it.
struct TPorteira {
  std::mutex trava;
  std::condition_variable sinal;
  bool aberta = false;
  void Espera() {
    std::unique_lock<std::mutex> l(trava);
    // The condition covers a gate opened before the wait began, whose notification nobody would
    // hear, as well as spurious wake-ups.
    sinal.wait(l, [&] { return aberta; });
  }
  void Abre() {
    {
      std::lock_guard<std::mutex> l(trava);
      aberta = true;
    }
    sinal.notify_all();
  }
};

}  // namespace

TEST(ChamadaComPrazoThreads, ChamadaQueVoltaATempoRodaUmaVezNaMesmaThread) {
  TExecutorComPrazo executor;
  std::thread::id primeira, segunda;
  int tardias = 0;
  EXPECT_TRUE(executor.FExecuta([&] { primeira = std::this_thread::get_id(); }, [&] { ++tardias; }, 5s));
  EXPECT_TRUE(executor.FExecuta([&] { segunda = std::this_thread::get_id(); }, [&] { ++tardias; }, 5s));
  // A default id stands for no thread, so this shows that the call really ran; the next lines show
  // that it ran away from the caller and that its thread was used again.
  EXPECT_NE(primeira, std::thread::id());
  EXPECT_NE(primeira, std::this_thread::get_id());
  EXPECT_EQ(primeira, segunda);
  EXPECT_EQ(tardias, 0);
}

TEST(ChamadaComPrazoThreads, ChamadaPresaEAbandonadaNoPrazoEArrumadaQuandoVolta) {
  // The count belongs to the class and not to one executor, so the test compares with the value it
  // started from.
  const int antes = TExecutorComPrazo::FChamadasAbandonadas();
  // Shared and captured by value: the given-up call goes on after FExecuta returns and after the
  // executor is gone, so it must not refer to locals that may have ended.
  auto porteira = std::make_shared<TPorteira>();
  auto voltou = std::make_shared<std::atomic<bool>>(false);
  auto arrumou = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> arrumacao = arrumou->get_future();
  std::thread::id presa, seguinte;
  {
    TExecutorComPrazo executor;
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(executor.FExecuta([porteira, voltou] { porteira->Espera(); *voltou = true; },
                                   [voltou, arrumou] {
                                     EXPECT_TRUE(*voltou) << "tidied up before the call returned";
                                     arrumou->set_value(std::this_thread::get_id());
                                   },
                                   200ms));
    auto decorrido = std::chrono::steady_clock::now() - inicio;
    EXPECT_GE(decorrido, 200ms);
    // The slack allows for a busy machine; the lower bound above shows that the call was not given
    // up early.
    EXPECT_LT(decorrido, 200ms + kFolgaPrazo);
    EXPECT_EQ(TExecutorComPrazo::FChamadasAbandonadas(), antes + 1);

    // The next call runs at once, on another thread.
    EXPECT_TRUE(executor.FExecuta([&] { seguinte = std::this_thread::get_id(); }, nullptr, 5s));
    // The gate is still shut, so the tidy-up step must not have run, although another call has
    // come and gone.
    EXPECT_EQ(arrumacao.wait_for(0s), std::future_status::timeout);
  }  // the executor ends while the given-up call is still blocked
  EXPECT_FALSE(*voltou);
  porteira->Abre();
  ASSERT_EQ(arrumacao.wait_for(10s), std::future_status::ready);
  presa = arrumacao.get();
  EXPECT_NE(presa, seguinte);
  // The count drops once the thread's tidy-up step has ended.
  auto limite = std::chrono::steady_clock::now() + 10s;
  // The promise is fulfilled inside the tidy-up step, so the count may still be one too high when
  // the future is ready. The time limit turns a count that never drops into a failure below
  // instead of a hang.
  while (TExecutorComPrazo::FChamadasAbandonadas() != antes && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(TExecutorComPrazo::FChamadasAbandonadas(), antes);
}
