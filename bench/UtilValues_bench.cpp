// Value-tree lookups and updates by path and by id on a tree of 10000 leaves, and
// building a list of same-named entries, each beside a std::map<std::string,
// std::string> doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/values/UtilValues.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

// Compares a UtilValues tree with a std::map that holds the same 10000 paths and texts. The lookup
// and update benchmarks share one Fixture, built on first use, and walk its paths or ids in the
// same shuffled order, wrapping round at the end. The updates write into that shared tree and map,
// so they are registered after the lookups. The list benchmarks instead fill a new container in
// each iteration.
constexpr int kGroups = 100;
constexpr int kLeaves = 100;  // per group: 10000 leaves below 100 inner nodes

// The tree, the map and the leaf paths in a shuffled order shared by both.
struct Fixture {
    UtilValuesTestTables tables;
    UtilValues tree{0, 0, kHandleNewValue};
    std::map<std::string, std::string> map;
    std::vector<std::string> paths;
    std::vector<int> ids;

    Fixture() {
        for (int g = 0; g < kGroups; ++g)
            for (int v = 0; v < kLeaves; ++v) {
                std::string path = "/group" + std::to_string(g) + "/value" + std::to_string(v);
                std::string text = "text of " + path;
                // PutValue is given the full path with no group node made beforehand, so the first
                // leaf of a group brings its inner node into being. Leaf 34 of group 12 is
                // "/group12/value34" with the text "text of /group12/value34".
                tree.PutValue(path.c_str(), UtilValue(text.c_str()));
                map.emplace(path, text);
                paths.push_back(path);
            }
        // The shuffle keeps the walk from following insertion order; the fixed seed repeats the
        // same order from run to run with the same standard library.
        std::shuffle(paths.begin(), paths.end(), std::mt19937(42));
        // Taken after the shuffle, so ids[i] belongs to paths[i] and the by-id benchmarks visit
        // the leaves in the order of the by-path ones.
        for (const std::string& path : paths) ids.push_back(tree.GetId(path.c_str()));
    }
};

Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

void TreeGetValueByPath(benchmark::State& state) {
    Fixture& f = Get();
    size_t i = 0;
    for (auto _ : state) {
        UtilValue value = f.tree.GetValue(f.paths[i].c_str());
        benchmark::DoNotOptimize(value);
        // Wraps by comparison instead of a division, which would add to the small time measured.
        if (++i == f.paths.size()) i = 0;
    }
}

void TreeGetStringPtrByPath(benchmark::State& state) {
    Fixture& f = Get();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.tree.GetStringPtr(f.paths[i].c_str()));
        if (++i == f.paths.size()) i = 0;
    }
}

void TreeGetValueById(benchmark::State& state) {
    Fixture& f = Get();
    size_t i = 0;
    for (auto _ : state) {
        UtilValue value = f.tree.GetValue(f.ids[i]);
        benchmark::DoNotOptimize(value);
        if (++i == f.ids.size()) i = 0;
    }
}

void MapGetByPath(benchmark::State& state) {
    Fixture& f = Get();
    size_t i = 0;
    for (auto _ : state) {
        // Copies the string, to match the tree lookup that returns a UtilValue by value. The find
        // needs no check for end(), since the constructor put each of these paths into the map.
        std::string value = f.map.find(f.paths[i])->second;
        benchmark::DoNotOptimize(value);
        if (++i == f.paths.size()) i = 0;
    }
}

void TreeSetValueByPath(benchmark::State& state) {
    Fixture& f = Get();
    UtilValue value("a new text of some length");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.tree.SetValue(f.paths[i].c_str(), value));
        if (++i == f.paths.size()) i = 0;
    }
}

void TreeSetValueById(benchmark::State& state) {
    Fixture& f = Get();
    UtilValue value("a new text of some length");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.tree.SetValue(f.ids[i], value));
        if (++i == f.ids.size()) i = 0;
    }
}

void MapSetByPath(benchmark::State& state) {
    Fixture& f = Get();
    const std::string value = "a new text of some length";
    size_t i = 0;
    for (auto _ : state) {
        f.map.find(f.paths[i])->second = value;
        // The assignment yields no result worth handing to DoNotOptimize; the clobber makes the
        // compiler treat the stored text as observed, so the write stays.
        benchmark::ClobberMemory();
        if (++i == f.paths.size()) i = 0;
    }
}

// Building "/list/e[0]" .. "/list/e[n-1]" in a new tree; items are entries.
void TreeBuildListByPutValue(benchmark::State& state) {
    // Called for its effect alone: the fixture, and with it the tables, exists before a tree is
    // made here. MapBuildList makes no tree and does without.
    Get();
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> paths;
    // Paths are formatted before the loop, so it times the insertion alone: for n = 1000,
    // "/list/e[0]" to "/list/e[999]". The container's destruction at the end of the body does
    // count, here and in the other two list benchmarks.
    for (int k = 0; k < n; ++k) paths.push_back("/list/e[" + std::to_string(k) + "]");
    UtilValue value(7);
    for (auto _ : state) {
        UtilValues tree(0, 0, kHandleNewValue);
        for (const std::string& path : paths) tree.PutValue(path.c_str(), value);
        benchmark::DoNotOptimize(tree);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void TreeBuildListByAddNode(benchmark::State& state) {
    Get();
    const int n = static_cast<int>(state.range(0));
    UtilValue value(7);
    BaseString name("e");
    for (auto _ : state) {
        UtilValues tree(0, 0, kHandleNewValue);
        tree.PutValue("/list", UtilValue(0));
        // The list's path is resolved once per tree; the entries then go in under its id, without
        // the path lookup that PutValue needs for each one. They share the name "e" and differ by
        // position.
        int list = tree.GetId("/list");
        for (int k = 0; k < n; ++k) {
            UtilValuesNode node(0, 0, kHandleNewValue);
            node.SetName(name);
            node.SetValue(value);
            tree.AddNode(node, list, -1);
        }
        benchmark::DoNotOptimize(tree);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void MapBuildList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> paths;
    for (int k = 0; k < n; ++k) paths.push_back("/list/e[" + std::to_string(k) + "]");
    for (auto _ : state) {
        std::map<std::string, std::string> map;
        for (const std::string& path : paths) map.emplace(path, "7");
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(TreeGetValueByPath);
BENCHMARK(TreeGetStringPtrByPath);
BENCHMARK(TreeGetValueById);
BENCHMARK(MapGetByPath);
BENCHMARK(TreeSetValueByPath);
BENCHMARK(TreeSetValueById);
BENCHMARK(MapSetByPath);
// Two sizes show how the cost grows: if building is linear, the items per second stay about level
// from 1000 to 10000 entries.
BENCHMARK(TreeBuildListByPutValue)->Arg(1000)->Arg(10000);
BENCHMARK(TreeBuildListByAddNode)->Arg(1000)->Arg(10000);
BENCHMARK(MapBuildList)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
