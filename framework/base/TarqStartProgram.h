#pragma once

// The framework's program start, called once by each program's application object (the
// programs pass no name and their product code); both texts may be null. It directs the daily
// log file to the data folder's "log\" + program name + "-" (+ name + "-" when a name is given),
// gives the event-log sink the program name, stores the product code in the system information,
// and on its first call writes "Start Program Tarq Lib " with the framework version at INFO.
// Later calls pass the paths and the code again (the file sink keeps its first prefix) and write
// nothing. Needs the set-up tables; answers true.
bool TarqStartProgram(const char* name, const char* productCode);
