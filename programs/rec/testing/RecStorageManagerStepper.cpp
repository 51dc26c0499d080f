// Runs the storage manager's steps on request, for tests that give the process a clock of their own
// (faketime): arguments record folder, save period (days), delete-start free space (GiB). Each line
// "step" on standard input runs one step (as the manager's thread would every 10 s) and answers
// "done"; the end of the input ends the program. Log entries go to the program's daily log file.
#include <cstdlib>
#include <iostream>
#include <string>

#include "framework/base/BaseFactory.h"
#include "framework/base/TarqStartProgram.h"
#include "programs/rec/RecStorageManagerWin.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <record folder> <save period> <delete-start GiB>\n";
        return 2;
    }
    TarqStartProgram(nullptr, nullptr);
    RecStorageManagerFactory table(1);
    BaseFactoryEntry<RecStorageManagerWin> entry(false, 0, 0, 0);
    RecStorageManager manager;
    manager.SetRecDir(BaseString(argv[1]));
    manager.SetSavePeriod(std::atoi(argv[2]));
    manager.SetDeleteStartFreeSpace(std::atoi(argv[3]));
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "step") continue;
        manager.ThreadCall(0);
        std::cout << "done" << std::endl;
    }
    return 0;
}
