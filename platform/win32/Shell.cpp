#include "platform/Shell.h"

#include <windows.h>
#include <shellapi.h>

// The result is not examined: a missing browser is not reported.
void PAbreUrl(const std::string& url) { ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_HIDE); }
