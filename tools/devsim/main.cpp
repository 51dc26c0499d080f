// tarq-devsim: simulated devices of the first family on loopback, for tests and demos.
//   tarq-devsim [--units N] [--user U] [--password P] [--model M] [--address A] [--fixtures DIR]
//               [--ports-file F]
// Every port listens on the loopback address A (127.0.0.1 by default).
// Writes one line per unit ("unit <i> http <port> video <port> ... control <port>") to the ports
// file (written whole under a temporary name, then renamed) or to standard output, then serves
// until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/DevsimFrames.h"
#include "tools/devsim/DevsimUnit.h"

int main(int argc, char** argv) {
    int units = 1;
    std::string fixtures = DEVSIM_FIXTURES;
    std::string portsFile;
    DevsimUnit::Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--units") {
            units = std::max(1, std::atoi(value.c_str()));
        } else if (option == "--user") {
            settings.user = value;
        } else if (option == "--password") {
            settings.password = value;
        } else if (option == "--model") {
            settings.model = value;
        } else if (option == "--address") {
            settings.address = value;
        } else if (option == "--fixtures") {
            fixtures = value;
        } else if (option == "--ports-file") {
            portsFile = value;
        } else {
            std::cerr << "tarq-devsim: unknown option " << option << "\n";
            return 2;
        }
    }
    DevsimFrames frames;
    if (!frames.Load(fixtures)) {
        std::cerr << "tarq-devsim: fixtures missing in " << fixtures << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<DevsimUnit>> running;
    std::string lines;
    for (int i = 0; i < units; ++i) {
        running.push_back(std::make_unique<DevsimUnit>(settings, frames));
        if (!running.back()->Open()) {
            std::cerr << "tarq-devsim: cannot open the ports of unit " << i << "\n";
            return 1;
        }
        lines += "unit " + std::to_string(i) + " " + running.back()->PortLine() + "\n";
    }
    if (portsFile.empty()) {
        std::cout << lines << std::flush;
    } else {
        const std::string temporary = portsFile + ".tmp";
        std::ofstream(temporary) << lines;
        std::rename(temporary.c_str(), portsFile.c_str());
    }
    for (;;) pause();
}
