// Writes the window's icon, drawn by the window's own code, to the PNG file named on the command line:
// the installed icon is the same picture as the one the window shows.

#include <cstdio>

#include <QString>

#include "kelvorn/ui/WindowIcon.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ICON.png\n", argv[0]);
        return 2;
    }
    if (!kelvorn::ui::DrawWindowIcon().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write the icon to %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
