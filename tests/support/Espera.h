// Waiting in tests for something that happens on another thread or process.
#pragma once

#include <chrono>
#include <functional>

// Polls `condicao` until it holds or the deadline passes.
bool FEsperaAte(const std::function<bool()>& condicao,
                std::chrono::milliseconds limite = std::chrono::seconds(10));
