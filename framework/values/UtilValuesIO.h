#pragma once

#include "framework/base/BaseAccessor.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseString.h"
#include "framework/values/UtilValues.h"

// Accessor of the values-file reader and writer, the singleton UtilValuesIOXML at index 0
// of UtilValuesIOFactory: loads values-XML files (plain, or enciphered when the name ends
// in ".cfg") into trees, merges them over trees, writes trees to files, and turns trees
// into text in memory blocks and back. Made on the stack where needed; it holds no count
// on the singleton. Without singleton every operation answers false.
class UtilValuesIO : public BaseAccessor<UtilValuesIO> {
public:
    // The argument is ignored; the singleton is fetched at once.
    explicit UtilValuesIO(int argument = 0, int typeIndex = 0)
        : BaseAccessor<UtilValuesIO>(argument, typeIndex) {}

    // Appends the file's nodes under the tree's root; false when the file is missing or
    // does not read to its end (what was read before stays).
    virtual bool Import(UtilValues& tree, const BaseString& fileName);
    // Merges the file over the tree: existing nodes take the file's values.
    virtual bool Overload(UtilValues& tree, const BaseString& fileName);
    // Replaces the file by the tree's text as a whole or not at all; writeAll includes
    // the nodes whose "save" attribute is false.
    virtual bool Export(UtilValues& tree, const BaseString& fileName, bool writeAll);
    // Import from the text in the block's data window.
    virtual bool ImportMemory(UtilValues& tree, BaseMemoryBlock& block);
    // The tree's text into the block (its window from the area start); false, the block
    // unchanged, when it does not fit the block's capacity.
    virtual bool ExportMemory(UtilValues& tree, BaseMemoryBlock& block, bool writeAll);
    // Whether a text value written to a values file reads back: false for control bytes other
    // than TAB, LF and CR, and for bytes that are not Shift_JIS. One pass over the text.
    virtual bool CanCarry(const char* text);

protected:
    explicit UtilValuesIO(BaseBodyTag) : BaseAccessor<UtilValuesIO>(BaseBodyTag{}) {}
};

using UtilValuesIOFactory = BaseFactory<UtilValuesIO>;
