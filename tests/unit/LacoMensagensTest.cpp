/*
 * Checks a message loop and its timers. Most tests move a manual clock and then run what is due,
 * so timing is exact and nothing sleeps; the thread tests run a real loop fed by other threads. A
 * timer is not handed its loop: it works with the one already living in its thread, so the loop is
 * declared first in each test that expects ticks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/LacoMensagens.h"

using namespace std::chrono_literals;

namespace {
// A loop whose clock the test moves by hand.
struct LacoManual {
  // Declared before the loop so that it is initialized when the clock is first read. The clock
  // captures this, so the object has to stay where it was built.
  TLacoMensagens::Instante agora{};
  TLacoMensagens laco{[this] { return agora; }};
  int Avanca(std::chrono::milliseconds d) {
    agora += d;
    return laco.ProcessaPendentes();
  }
};
}  // namespace

TEST(LacoMensagens, TemporizadorCriadoDesarmadoSoDisparaArmadoEACadaIntervalo) {
  LacoManual m;
  int ticks = 0;
  TTemporizador t(1000ms, [&] { ++ticks; });
  EXPECT_FALSE(t.Ativo());
  m.Avanca(5000ms);
  EXPECT_EQ(ticks, 0);

  t.SetAtivo(true);
  m.Avanca(999ms);
  EXPECT_EQ(ticks, 0);
  m.Avanca(1ms);
  EXPECT_EQ(ticks, 1);
  m.Avanca(1000ms);
  EXPECT_EQ(ticks, 2);

  t.SetAtivo(false);
  m.Avanca(3000ms);
  EXPECT_EQ(ticks, 2);
}

TEST(LacoMensagens, TicksAtrasadosNaoSeAcumulam) {
  LacoManual m;
  int ticks = 0;
  TTemporizador t(1000ms, [&] { ++ticks; });
  t.SetAtivo(true);
  m.Avanca(10500ms);  // ten phases passed while the thread was busy
  // Boundaries 1000 to 10000 have passed, yet one tick is given. The next is at 11000, which is
  // 10500 + 499 + 1.
  EXPECT_EQ(ticks, 1);
  m.Avanca(499ms);
  EXPECT_EQ(ticks, 1);
  m.Avanca(1ms);  // the next phase boundary of the original phase
  EXPECT_EQ(ticks, 2);
}

TEST(LacoMensagens, RearmarComecaFaseNovaEArmarDeNovoMantemAFase) {
  LacoManual m;
  int ticks = 0;
  TTemporizador t(1000ms, [&] { ++ticks; });
  t.SetAtivo(true);
  m.Avanca(700ms);
  t.SetAtivo(true);  // already armed: keeps its phase
  m.Avanca(300ms);
  EXPECT_EQ(ticks, 1);

  m.Avanca(600ms);
  t.SetAtivo(false);
  t.SetAtivo(true);  // fresh phase from now
  // Rearmed at 1600, the timer passes the old boundary at 2000 in silence and ticks at 2600.
  m.Avanca(400ms);
  EXPECT_EQ(ticks, 1);
  m.Avanca(600ms);
  EXPECT_EQ(ticks, 2);
}

TEST(LacoMensagens, HandlerQueDesarmaERearmaDaProximoTickUmIntervaloDepois) {
  LacoManual m;
  int ticks = 0;
  // Declared empty first, so that the handler can capture it by reference and reach its own timer.
  std::unique_ptr<TTemporizador> t;
  t = std::make_unique<TTemporizador>(1000ms, [&] {
    ++ticks;
    t->SetAtivo(false);
    // The handler starts at 1000 and rearms at 3500, so the next tick is due at 4500, not at the
    // old boundary of 4000.
    m.agora += 2500ms;  // a long pass
    t->SetAtivo(true);
  });
  t->SetAtivo(true);
  m.Avanca(1000ms);
  EXPECT_EQ(ticks, 1);
  m.Avanca(999ms);
  EXPECT_EQ(ticks, 1);
  m.Avanca(1ms);
  EXPECT_EQ(ticks, 2);
}

TEST(LacoMensagens, ErroQueEscapaVaiAoTratadorEOLacoContinua) {
  LacoManual m;
  std::string recebido;
  m.laco.SetTratadorErro([&](const std::exception& e) { recebido = e.what(); });
  int depois = 0;
  m.laco.Posta([] { throw std::runtime_error("falhou"); });
  m.laco.Posta([&] { ++depois; });
  // The message that threw counts as processed too.
  EXPECT_EQ(m.laco.ProcessaPendentes(), 2);
  EXPECT_EQ(recebido, "falhou");
  EXPECT_EQ(depois, 1);
}

TEST(LacoMensagens, TemporizadorSemLacoGuardaSoOEstado) {
  TTemporizador t(30000ms, [] {});
  t.SetAtivo(true);
  EXPECT_TRUE(t.Ativo());
  t.SetAtivo(false);
  EXPECT_FALSE(t.Ativo());
}

TEST(LacoMensagensThreads, MensagensDeOutrasThreadsRodamNaThreadDoLacoUmaDeCadaVez) {
  std::atomic<int> emExecucao{0};
  int total = 0;
  bool sobreposicao = false;
  std::thread::id idLaco;
  bool threadErrada = false;
  TLacoMensagens* laco = nullptr;
  std::atomic<bool> pronto{false};
  std::thread servico([&] {
    TLacoMensagens l;
    laco = &l;
    idLaco = std::this_thread::get_id();
    // Set last: whoever sees it true also sees laco and idLaco written.
    pronto = true;
    l.Executa();
  });
  while (!pronto) std::this_thread::yield();

  std::vector<std::thread> produtores;
  for (int p = 0; p < 4; ++p)
    produtores.emplace_back([&] {
      for (int i = 0; i < 250; ++i)
        laco->Posta([&] {
          if (++emExecucao > 1) sobreposicao = true;
          if (std::this_thread::get_id() != idLaco) threadErrada = true;
          ++total;
          --emExecucao;
        });
    });
  for (auto& p : produtores) p.join();
  // Posted after the producers are joined, so it queues behind all 4 * 250 messages.
  laco->Posta([&] { laco->Termina(); });
  servico.join();
  EXPECT_EQ(total, 1000);
  EXPECT_FALSE(sobreposicao);
  EXPECT_FALSE(threadErrada);
}

// An address reaches its loop from another thread while the loop lives, and
// posting through it afterwards does nothing (a helper thread that outlives
// the loop).
TEST(LacoMensagensThreads, EnderecoPostaEnquantoOLacoViveEDepoisNada) {
  TEnderecoLaco endereco;
  EXPECT_FALSE(endereco.Definido());
  EXPECT_FALSE(endereco.Posta([] {}));
  int executadas = 0;
  {
    TLacoMensagens laco;
    endereco = laco.Endereco();
    EXPECT_TRUE(endereco.Definido());
    bool postou = false;
    std::thread([&] { postou = endereco.Posta([&] { ++executadas; }); }).join();
    EXPECT_TRUE(postou);
    EXPECT_EQ(laco.ProcessaPendentes(), 1);
    EXPECT_EQ(executadas, 1);
    EXPECT_TRUE(endereco.Posta([&] { ++executadas; }));  // left queued
  }
  // Stays true without the loop: it tells that an address was assigned, not that its loop lives.
  EXPECT_TRUE(endereco.Definido());
  // Starts true so that the false below can only come from Posta.
  bool postou = true;
  std::thread([&] { postou = endereco.Posta([&] { ++executadas; }); }).join();
  EXPECT_FALSE(postou);
  EXPECT_EQ(executadas, 1);
}
