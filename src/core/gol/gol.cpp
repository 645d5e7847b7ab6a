#include "gol/gol.h"

Gol gol;

struct Gol::Owned {};
Gol::Gol() = default;
Gol::~Gol() = default;
void Gol::init(QCoreApplication* app) { main_app = app; m_init = true; }
void Gol::setCurrentProject(int mode) { (void)mode; }
