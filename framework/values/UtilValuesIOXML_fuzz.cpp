// Feeds arbitrary bytes to the values-XML reader: the first byte chooses load (even) or
// merge (odd) mode, the rest is the document. Merging runs over a tree with a list and its
// class template; the resulting tree is then written back into a memory block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/values/UtilValuesIO.h"
#include "framework/values/UtilValuesIOXMLHandler.h"
#include "framework/values/UtilXercesSession.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

struct World {
    platform::ScopedMachineRoot root;
    UtilValuesIOTestTables tables;
    UtilXercesSession session;
};

World& TheWorld() {
    static World* world = [] {
        World* made = new World;
        std::string error;
        if (!made->session.Start(error)) __builtin_trap();
        return made;
    }();
    return *world;
}

void AddNode(UtilValues& tree, int parent, const char* name, const char* type, const char* className,
             int* id) {
    UtilValuesNode node(0, 0, kHandleNewValue);
    node.SetName(BaseString(name));
    node.SetValue(UtilValue(""));
    node.SetAttribute(BaseString("type"), UtilValue(type));
    node.SetAttribute(BaseString("class"), UtilValue(className));
    *id = tree.AddNode(node, parent, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    World& world = TheWorld();
    const bool merge = data[0] & 1;
    UtilValues tree(0, 0, kHandleNewValue);
    if (merge) {
        int list = 0, templates = 0, unit = 0, x = 0;
        AddNode(tree, 0, "unitList", "list", "unit", &list);
        AddNode(tree, 0, "_class", "", "", &templates);
        AddNode(tree, templates, "unit", "", "", &unit);
        AddNode(tree, unit, "x", "long", "", &x);
    }
    UtilValuesIOXMLHandler handler(world.session);
    handler.SetTarget(tree, merge);
    std::string error;
    handler.Parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), error);
    BaseMemoryBlock block(65536, 0, kHandleNewValue);
    UtilValuesIO().ExportMemory(tree, block, true);
    return 0;
}
