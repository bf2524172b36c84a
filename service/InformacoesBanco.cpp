#include "service/InformacoesBanco.h"
