// The tray on the Windows desktop: icons from the program's resources, the
// notification-area icon through Shell_NotifyIcon with its messages on a
// hidden window of the creating thread, the popup menu with TrackPopupMenu
// and the warning box with MessageBox.
//
// The menu and the box are modal: they run the system's own modal loop on
// the creating thread. That thread's message loop (platform/LacoMensagens)
// keeps turning inside them, so its timers and posted work go on while the
// operator reads the box or the menu is open, and ending the loop closes
// them. Both are given a wake-up as they open, so that the loop arms its
// timer from inside their modal loop.
//
// The shell announces a (re)start by broadcasting "TaskbarCreated" to every
// top-level window; the icon's window is therefore a hidden top-level window
// (a message-only one receives no broadcasts), and on that message a visible
// icon is added again with its current image, hint and callback.
#include "platform/Bandeja.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "common/Errors.h"
#include "platform/LacoMensagens.h"
#include "platform/win32/TextoWin32.h"

namespace {
constexpr UINT WM_ICONE = WM_APP + 20;  // the icon's mouse messages
const char* const ClasseJanela = "SentrovaBandeja";

// The message the shell broadcasts when its taskbar is created.
UINT FMensagemBarraCriada() {
  static const UINT mensagem = RegisterWindowMessageA("TaskbarCreated");
  return mensagem;
}

// What the icon's window needs to answer the mouse and the shell.
struct TAlvoJanela {
  TMenuPopup* menu = nullptr;
  bool abreComBotaoEsquerdo = false;
  std::function<void()> aoCriarBarra;  // the shell's taskbar was (re)created
};

LRESULT CALLBACK FProcJanela(HWND janela, UINT mensagem, WPARAM w, LPARAM l) {
  auto* alvo = reinterpret_cast<TAlvoJanela*>(GetWindowLongPtrA(janela, GWLP_USERDATA));
  if (mensagem == WM_ICONE && alvo != nullptr) {
    UINT mouse = static_cast<UINT>(l);
    if (mouse == WM_RBUTTONUP || (mouse == WM_LBUTTONUP && alvo->abreComBotaoEsquerdo)) alvo->menu->PAbre();
    return 0;
  }
  if (mensagem == FMensagemBarraCriada() && mensagem != 0 && alvo != nullptr) {
    if (alvo->aoCriarBarra) alvo->aoCriarBarra();
    return 0;
  }
  return DefWindowProcA(janela, mensagem, w, l);
}

// Before a modal part opens on this thread: false when the thread's loop was
// told to end (nobody is there to answer it); otherwise the loop is woken, so
// that it runs and arms its timer from inside the modal part's own loop.
bool FPreparaModal() {
  TLacoMensagens* laco = TLacoMensagens::FAtual();
  if (laco == nullptr) return true;
  if (laco->Terminado()) return false;
  laco->Posta([] {});
  return true;
}

HWND FCriaJanela(TAlvoJanela* alvo) {
  static bool registrada = [] {
    WNDCLASSEXA classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = FProcJanela;
    classe.hInstance = GetModuleHandleA(nullptr);
    classe.lpszClassName = ClasseJanela;
    return RegisterClassExA(&classe) != 0;
  }();
  (void)registrada;
  // An ordinary top-level window that is never shown: TrackPopupMenu needs a
  // window that can take the foreground, and the shell's "TaskbarCreated"
  // reaches top-level windows only.
  HWND janela = CreateWindowExA(0, ClasseJanela, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (janela) {
    SetWindowLongPtrA(janela, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(alvo));
    // A process above the shell's integrity level would not be sent the
    // shell's broadcast otherwise. Looked up, not imported: Windows before 7
    // has no such call (and no such filter).
    using TFiltro = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    FARPROC rotina = GetProcAddress(GetModuleHandleA("user32.dll"), "ChangeWindowMessageFilterEx");
    if (rotina != nullptr)
      reinterpret_cast<TFiltro>(reinterpret_cast<void (*)()>(rotina))(janela, FMensagemBarraCriada(), MSGFLT_ALLOW,
                                                                     nullptr);
  }
  return janela;
}

// A 32-bit bitmap with the icon drawn on it, for a menu item's image.
HBITMAP FBitmapDoIcone(HICON icone, int largura, int altura) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = largura;
  info.bmiHeader.biHeight = -altura;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC tela = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(tela, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    HDC dc = CreateCompatibleDC(tela);
    HGDIOBJ anterior = SelectObject(dc, bitmap);
    DrawIconEx(dc, 0, 0, icone, largura, altura, 0, nullptr, DI_NORMAL);
    SelectObject(dc, anterior);
    DeleteDC(dc);
  }
  ReleaseDC(nullptr, tela);
  return bitmap;
}
}  // namespace

// ---- Image list -----------------------------------------------------------

struct TListaImagens::TDados {
  int largura, altura;
  std::vector<std::string> recursos;
  std::vector<HICON> icones;
};

TListaImagens::TListaImagens(int largura, int altura)
    : dados_(std::make_unique<TDados>(TDados{largura, altura, {}, {}})) {}

TListaImagens::~TListaImagens() {
  for (HICON icone : dados_->icones) DestroyIcon(icone);
}

int TListaImagens::FAdiciona(const std::string& recurso) {
  HANDLE icone = LoadImageA(GetModuleHandleA(nullptr), recurso.c_str(), IMAGE_ICON, dados_->largura,
                            dados_->altura, LR_DEFAULTCOLOR);
  if (icone == nullptr)
    throw EErro("Imagem \"" + recurso + "\" não encontrada: " + FMensagemErroSistema(GetLastError()));
  dados_->recursos.push_back(recurso);
  dados_->icones.push_back(static_cast<HICON>(icone));
  return static_cast<int>(dados_->recursos.size()) - 1;
}

int TListaImagens::Quantidade() const { return static_cast<int>(dados_->recursos.size()); }
int TListaImagens::Largura() const { return dados_->largura; }
int TListaImagens::Altura() const { return dados_->altura; }

const std::string& TListaImagens::Recurso(int indice) const {
  if (indice < 0 || indice >= Quantidade())
    throw EErro("Índice de imagem fora dos limites (" + std::to_string(indice) + ")");
  return dados_->recursos[static_cast<size_t>(indice)];
}

namespace {
HICON FIcone(const TListaImagens& imagens, int indice, const std::vector<HICON>& icones) {
  (void)imagens;
  return indice >= 0 && indice < static_cast<int>(icones.size()) ? icones[static_cast<size_t>(indice)] : nullptr;
}
}  // namespace

// ---- Popup menu -----------------------------------------------------------

void TMenuPopup::PAbre() {
  if (!FPreparaModal()) return;
  if (aoAbrir_) aoAbrir_();
  HWND janela = FCriaJanela(nullptr);
  HMENU menu = CreatePopupMenu();
  std::vector<HBITMAP> bitmaps;
  for (size_t i = 0; i < itens_.size(); ++i) {
    const TItemMenu& item = *itens_[i];
    if (item.Separador()) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (item.Habilitado() ? MF_ENABLED : MF_GRAYED);
    AppendMenuA(menu, flags, i + 1, FUtf8ParaAnsi(item.Legenda()).c_str());
    if (imagens_ && item.IndiceImagem() >= 0 && item.IndiceImagem() < imagens_->Quantidade()) {
      HICON icone = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr),
                                                  imagens_->Recurso(item.IndiceImagem()).c_str(), IMAGE_ICON,
                                                  imagens_->Largura(), imagens_->Altura(), LR_SHARED));
      if (icone) {
        HBITMAP bitmap = FBitmapDoIcone(icone, imagens_->Largura(), imagens_->Altura());
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_BITMAP;
        info.hbmpItem = bitmap;
        SetMenuItemInfoA(menu, static_cast<UINT>(i + 1), FALSE, &info);
        bitmaps.push_back(bitmap);
      }
    }
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // The usual dance: the owner takes the foreground, so that the menu
  // closes when the operator clicks elsewhere.
  SetForegroundWindow(janela);
  UINT escolha = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, cursor.x, cursor.y, 0, janela, nullptr));
  PostMessageA(janela, WM_NULL, 0, 0);
  DestroyMenu(menu);
  for (HBITMAP b : bitmaps) DeleteObject(b);
  DestroyWindow(janela);
  if (escolha >= 1 && escolha <= itens_.size()) PEscolhe(*itens_[escolha - 1]);
}

// ---- Icon -----------------------------------------------------------------

struct TIconeBandeja::TDados {
  TDados(const TListaImagens& i, TMenuPopup& m) : imagens(i), menu(m) { alvo.menu = &m; }

  const TListaImagens& imagens;
  TMenuPopup& menu;
  HWND janela = nullptr;
  std::vector<HICON> icones;  // loaded once, for the icon's images
  bool visivel = false;
  int indiceImagem = 0;
  std::string dica;
  TAlvoJanela alvo;

  NOTIFYICONDATAA FDados() const {
    NOTIFYICONDATAA d{};
    d.cbSize = sizeof d;
    d.hWnd = janela;
    d.uID = 1;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = WM_ICONE;
    d.hIcon = FIcone(imagens, indiceImagem, icones);
    std::string texto = FUtf8ParaAnsi(dica);
    lstrcpynA(d.szTip, texto.c_str(), sizeof d.szTip);
    return d;
  }
  void PAtualiza() {
    if (!visivel) return;
    NOTIFYICONDATAA d = FDados();
    Shell_NotifyIconA(NIM_MODIFY, &d);
  }
  // The shell (re)started: it knows no icon of ours any more.
  void PReadiciona() {
    if (!visivel) return;
    NOTIFYICONDATAA d = FDados();
    Shell_NotifyIconA(NIM_ADD, &d);
  }
};

TIconeBandeja::TIconeBandeja(const TListaImagens& imagens, TMenuPopup& menu)
    : dados_(std::make_shared<TDados>(imagens, menu)) {
  dados_->alvo.aoCriarBarra = [dados = dados_.get()] { dados->PReadiciona(); };
  dados_->janela = FCriaJanela(&dados_->alvo);
  for (int i = 0; i < imagens.Quantidade(); ++i)
    dados_->icones.push_back(static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), imagens.Recurso(i).c_str(),
                                                           IMAGE_ICON, imagens.Largura(), imagens.Altura(),
                                                           LR_DEFAULTCOLOR)));
}

TIconeBandeja::~TIconeBandeja() {
  SetVisivel(false);
  if (dados_->janela) {
    // The window must not reach this icon any more, also where it outlives
    // it: DestroyWindow fails harmlessly on another thread, or once the
    // creating thread has ended (its windows went with it).
    SetWindowLongPtrA(dados_->janela, GWLP_USERDATA, 0);
    DestroyWindow(dados_->janela);
  }
  for (HICON icone : dados_->icones)
    if (icone) DestroyIcon(icone);
}

void TIconeBandeja::SetVisivel(bool valor) {
  if (valor == dados_->visivel) return;
  NOTIFYICONDATAA d = dados_->FDados();
  // Without a desktop (a service on a machine nobody is logged on to) the
  // shell refuses the icon; the state is kept all the same.
  Shell_NotifyIconA(valor ? NIM_ADD : NIM_DELETE, &d);
  dados_->visivel = valor;
}

bool TIconeBandeja::Visivel() const { return dados_->visivel; }

void TIconeBandeja::SetIndiceImagem(int indice) {
  dados_->indiceImagem = indice;
  dados_->PAtualiza();
}

int TIconeBandeja::IndiceImagem() const { return dados_->indiceImagem; }

void TIconeBandeja::SetDica(const std::string& dica) {
  dados_->dica = dica;
  dados_->PAtualiza();
}

const std::string& TIconeBandeja::Dica() const { return dados_->dica; }
void TIconeBandeja::SetAbreComBotaoEsquerdo(bool valor) { dados_->alvo.abreComBotaoEsquerdo = valor; }
bool TIconeBandeja::AbreComBotaoEsquerdo() const { return dados_->alvo.abreComBotaoEsquerdo; }

// The menu is opened by the mouse on Windows.
void TIconeBandeja::PAssociaSinal(int, const TItemMenu&) {}

void PMostraAviso(const std::string& texto) {
  if (!FPreparaModal()) return;
  MessageBoxA(nullptr, FUtf8ParaAnsi(texto).c_str(), "Aviso", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}
