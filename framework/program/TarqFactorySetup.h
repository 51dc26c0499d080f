#pragma once

class BaseFactorySetupWin;
class UtilFactorySetupWin;
class TarqFactorySetupWin;

// The static holder of the program set-up, one per process: a static object of the program
// (this library is linked as objects, so every program gets it) whose construction, before the
// entry point, makes the three set-up steps in order, and whose destruction at process exit ends
// every framework thread, then tears the steps down in reverse and writes "End Program.". A step
// that cannot be allocated stays missing (its types have no table); the later steps are made.
class TarqFactorySetup {
public:
    TarqFactorySetup();
    TarqFactorySetup(const TarqFactorySetup&) = delete;
    TarqFactorySetup& operator=(const TarqFactorySetup&) = delete;
    ~TarqFactorySetup();

private:
    // Runs once: ends every framework thread, deletes step 3, then step 2, writes "End Program."
    // at INFO and deletes step 1.
    void TearDown();

    BaseFactorySetupWin* m_base = nullptr;
    UtilFactorySetupWin* m_util = nullptr;
    TarqFactorySetupWin* m_tarq = nullptr;
    bool m_tornDown = false;
};
