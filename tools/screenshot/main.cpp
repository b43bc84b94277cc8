// ovrelia-screenshot FILE.png: the whole X screen as a PNG.

#include <iostream>
#include <string>

#include "platform/gtk/Screenshot.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::cerr << "usage: ovrelia-screenshot FILE.png\n";
        return 2;
    }
    std::string error;
    if (!ov::platform::gtk::captureScreen(argv[1], &error)) {
        std::cerr << "ovrelia-screenshot: " << error << "\n";
        return 1;
    }
    return 0;
}
