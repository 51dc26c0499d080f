#include "framework/client/TarqClientParamLeaves.h"

#include <string>

void PutParamLeaves(UtilValues& values, const UtilValues& params) {
    if (params.IsNull()) return;
    for (int leaf = params.GetNextLeafId(0); leaf > 0; leaf = params.GetNextLeafId(leaf)) {
        std::string path = params.GetFullPathName(leaf).ToStdString();
        // A message-kind tree keeps its paths as they were put, possibly without the "/".
        if (path.empty() || path.front() != '/') path.insert(0, "/");
        values.PutValue(("/param" + path).c_str(), params.GetValue(leaf));
    }
}
