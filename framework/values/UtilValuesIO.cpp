/*
 * Forwards each operation to the object that Instance() gives and answers false when there is
 * none, so a caller cannot tell a missing singleton from a failed operation. Trees and blocks pass
 * by reference, so the singleton works on the caller's own objects.
 */
#include "framework/values/UtilValuesIO.h"

bool UtilValuesIO::Import(UtilValues& tree, const BaseString& fileName) {
    return Instance() ? Instance()->Import(tree, fileName) : false;
}

bool UtilValuesIO::Overload(UtilValues& tree, const BaseString& fileName) {
    return Instance() ? Instance()->Overload(tree, fileName) : false;
}

bool UtilValuesIO::Export(UtilValues& tree, const BaseString& fileName, bool writeAll) {
    return Instance() ? Instance()->Export(tree, fileName, writeAll) : false;
}

bool UtilValuesIO::ImportMemory(UtilValues& tree, BaseMemoryBlock& block) {
    return Instance() ? Instance()->ImportMemory(tree, block) : false;
}

bool UtilValuesIO::ExportMemory(UtilValues& tree, BaseMemoryBlock& block, bool writeAll) {
    return Instance() ? Instance()->ExportMemory(tree, block, writeAll) : false;
}

bool UtilValuesIO::CanCarry(const char* text) { return Instance() ? Instance()->CanCarry(text) : false; }
