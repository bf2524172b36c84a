#pragma once
#include <string>
#include "common/Objeto.h"
class TDmGerenciadorFireBird : public TObjeto { public: explicit TDmGerenciadorFireBird(std::string) {} const char* ClassName() const override { return "TDmGerenciadorFireBird"; } void PInicializa() {} };
