#include "gol/gol.h"

Gol gol;
