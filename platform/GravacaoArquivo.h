// Writing a whole file so that a reader, or a crash, never sees it in part.
#pragma once

#include <string>
#include <string_view>

// Replaces the file's content with `texto`: written whole to a temporary
// file beside it (the name with ".tmp" appended), flushed to the disk, then
// renamed over it. Readers see the old content or the new one, never a mix;
// on failure the old content stays and the temporary file is removed.
// Returns empty, or the system's message.
std::string FSubstituiArquivo(const std::string& caminho, std::string_view texto);
