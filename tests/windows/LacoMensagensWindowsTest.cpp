// The loop on the thread's Win32 message queue: messages of the thread's own
// windows are dispatched by the loop, and work posted from other threads
// wakes it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/LacoMensagens.h"

namespace {
struct TJanelaTeste {
  HWND janela = nullptr;
  static LRESULT CALLBACK FProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP + 7) {
      auto* laco = reinterpret_cast<TLacoMensagens*>(l);
      laco->Posta([laco] { laco->Termina(); });
      return 0;
    }
    if (m == WM_APP + 8) throw std::runtime_error("erro na janela");
    return DefWindowProcA(h, m, w, l);
  }
  TJanelaTeste() {
    WNDCLASSEXA classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = FProc;
    classe.hInstance = GetModuleHandleA(nullptr);
    classe.lpszClassName = "SentrovaJanelaTeste";
    RegisterClassExA(&classe);
    janela = CreateWindowExA(0, "SentrovaJanelaTeste", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  }
  ~TJanelaTeste() { DestroyWindow(janela); }
};
}  // namespace

TEST(LacoMensagensWindows, MensagensDeJanelaDaThreadSaoDespachadasPeloLaco) {
  TLacoMensagens laco;
  TJanelaTeste janela;
  ASSERT_NE(janela.janela, nullptr);
  // Posted from another thread to a window of this one; the window's handler
  // ends the loop.
  std::thread outra([&] { PostMessageA(janela.janela, WM_APP + 7, 0, reinterpret_cast<LPARAM>(&laco)); });
  laco.Executa();
  outra.join();
  EXPECT_TRUE(laco.Terminado());
}

TEST(LacoMensagensWindows, ErroQueEscapaDeUmaJanelaVaiAoTratadorEOLacoSegue) {
  TLacoMensagens laco;
  TJanelaTeste janela;
  std::string recebido;
  laco.SetTratadorErro([&](const std::exception& e) { recebido = e.what(); });
  PostMessageA(janela.janela, WM_APP + 8, 0, 0);
  PostMessageA(janela.janela, WM_APP + 7, 0, reinterpret_cast<LPARAM>(&laco));
  laco.Executa();
  EXPECT_EQ(recebido, "erro na janela");
}

TEST(LacoMensagensWindowsThreads, PostadoDeOutraThreadAcordaOLacoParado) {
  TLacoMensagens laco;
  std::atomic<int> executados{0};
  std::thread outra([&] {
    for (int i = 0; i < 100; ++i) laco.Posta([&] { ++executados; });
    laco.Posta([&] { laco.Termina(); });
  });
  laco.Executa();
  outra.join();
  EXPECT_EQ(executados.load(), 100);
}
