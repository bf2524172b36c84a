// Handing a document to the desktop's shell.
#pragma once

#include <string>

// Opens `url` with the user's default program for it: Windows ShellExecute
// with the verb "open", no owner window, no parameters and no working
// directory, the new window hidden; POSIX: xdg-open found through PATH,
// given the URL as its one argument. Not waited for; a failure (no browser,
// no xdg-open) is silent.
void PAbreUrl(const std::string& url);
