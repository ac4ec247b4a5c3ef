// The program's state and its run.

#include "ui/program.h"

#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>

search::Text PageText;

namespace ui {
namespace {

// The destructor runs endProgram on every way out of startProgram, an exception included.
struct AtProgramEnd {
    AtProgramEnd() = default;
    AtProgramEnd(const AtProgramEnd&) = delete;
    AtProgramEnd& operator=(const AtProgramEnd&) = delete;
    ~AtProgramEnd() { endProgram(); }
};

} // namespace

int startProgram(Startup& startup) {
    PageText.clear();
    // The window is declared after atEnd, so it is destroyed first and endProgram runs after it is
    // gone.
    const AtProgramEnd atEnd;
    const std::unique_ptr<MainWindow> main = openMainWindow(startup.player());
    return QApplication::exec();
}

void endProgram() {
    PageText.clear();
    // After clear(), shrink_to_fit() asks the string to give its buffer back as well.
    PageText.shrink_to_fit();
}

} // namespace ui
