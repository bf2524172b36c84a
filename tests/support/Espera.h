// Waiting in tests for something that happens on another thread or process.
#pragma once

#include <chrono>
#include <functional>

// Room on top of a deadline under test, for the check that the deadline was
// kept at all (a call given up, not left hanging): enough for two busy cores
// under the sanitizers. Never part of a lower bound ("waited at least the
// deadline"); figures of speed belong in bench/.
constexpr std::chrono::seconds kFolgaPrazo{10};

// Polls `condicao` until it holds or the deadline passes.
bool FEsperaAte(const std::function<bool()>& condicao,
                std::chrono::milliseconds limite = std::chrono::seconds(10));
