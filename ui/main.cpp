// The program's entry point.

#include "ui/program.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    ui::Startup startup(argc, argv);
    return ui::startProgram(startup);
}
