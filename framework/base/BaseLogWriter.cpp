/*
 * Gives a plain BaseLogWriter the answers null and false, and turns levels into words: 3 is
 * "WARN", 0 or 8 an empty text.
 */
#include "framework/base/BaseLogWriter.h"

BaseLogWriter* BaseLogWriter::NewInstance(int) { return nullptr; }

bool BaseLogWriter::Write(int, int, int, const char*, const char*) { return false; }

bool BaseLogWriter::SetPath(const char*, int, int, int) { return false; }

const char* BaseLogWriter::LevelWord(int level) {
    static const char* const kWords[] = {"FATAL", "ERROR", "WARN", "EVENT", "INFO", "DEBUG", "TRACE"};
    return level >= 1 && level <= 7 ? kWords[level - 1] : "";
}
