/*
 * Checks the child list in two ways. The first test applies the same random edits to the list and
 * to Model, which has neither index nor hint, and compares sizes, contents and lookups after each
 * step. The second builds one very large group of namesakes and checks lookups whose answers
 * follow directly from the positions.
 */
#include "framework/values/UtilValuesChildList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The plain reading of the child lists: two arrays scanned from the start.
struct Model {
    std::vector<int> ids;
    std::vector<std::string> names;

    void Insert(int position, int id, const std::string& name) {
        if (position < 0 || position >= static_cast<int>(ids.size())) position = static_cast<int>(ids.size());
        ids.insert(ids.begin() + position, id);
        names.insert(names.begin() + position, name);
    }
    int IndexOf(int id) const {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return static_cast<int>(i);
        return -1;
    }
    int FindNth(const std::string& name, int n) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name && n-- == 0) return static_cast<int>(i);
        return -1;
    }
    int RankAt(int position) const {
        int rank = 0;
        for (int i = 0; i < position; ++i)
            if (names[static_cast<size_t>(i)] == names[static_cast<size_t>(position)]) ++rank;
        return rank;
    }
};

// A failed ASSERT leaves only this function, so the caller wraps the call in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
void ExpectSame(const UtilValuesChildList& list, const Model& model,
                const std::vector<std::string>& alphabet) {
    ASSERT_EQ(list.Size(), static_cast<int>(model.ids.size()));
    for (int i = 0; i < list.Size(); ++i) {
        ASSERT_EQ(list.IdAt(i), model.ids[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(*list.NameAt(i), model.names[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(list.RankAt(i), model.RankAt(i)) << i;
        ASSERT_EQ(list.IndexOf(model.ids[static_cast<size_t>(i)]),
                  model.IndexOf(model.ids[static_cast<size_t>(i)]));
    }
    // Running n from -1 to Size() covers the negative case and at least one n past the last
    // namesake of each name.
    for (const std::string& name : alphabet)
        for (int n = -1; n <= list.Size(); ++n)
            ASSERT_EQ(list.FindNth(name, n), model.FindNth(name, n)) << name << n;
    // The edits use ids from 0 up, so -5 is absent at every step.
    ASSERT_EQ(list.IndexOf(-5), -1);
}

// Random inserts, removals and swaps on lists that grow past the index threshold and
// shrink back, against the plain reading. Both unique and repeated ids are covered.
TEST(UtilValuesChildListTest, AgreesWithThePlainScanUnderRandomEdits) {
    const std::vector<std::string> alphabet = {"a", "b", "unit", "", "x[1]"};
    for (bool repeatIds : {false, true}) {
        // Fixed seeds make a failing step repeatable.
        std::mt19937 random(repeatIds ? 7 : 11);
        UtilValuesChildList list;
        Model model;
        int nextId = 1;
        for (int step = 0; step < 3000; ++step) {
            int size = list.Size();
            // Phases of growth and shrinking, so the index is built, kept and dropped.
            int inserts = (step / 300) % 2 == 0 ? 6 : 3;
            // Above 40 children the action is forced to 8, a removal in both phases, so the size
            // never passes 41 and the full comparison stays affordable.
            int action = size > 40 ? 8 : static_cast<int>(random() % 10);
            if (action < inserts || size == 0) {
                // Yields -1 to size + 1, so appending by a negative position and by one at or past
                // the end both occur beside true insertions.
                int position = static_cast<int>(random() % static_cast<unsigned>(size + 3)) - 1;
                // Only twelve ids are possible here, so a list of more than twelve children must
                // repeat some, and IndexOf has to return the first occurrence.
                int id = repeatIds ? static_cast<int>(random() % 12) : nextId++;
                const std::string& name = alphabet[random() % alphabet.size()];
                list.Insert(position, id, name);
                model.Insert(position, id, name);
            } else if (action < 9) {
                int position = static_cast<int>(random() % static_cast<unsigned>(size));
                // About half of the removals are steered to the last child, the case that shifts
                // no indexed positions.
                if (random() % 2) position = size - 1;
                list.RemoveAt(position);
                model.ids.erase(model.ids.begin() + position);
                model.names.erase(model.names.begin() + position);
            } else {
                int p1 = static_cast<int>(random() % static_cast<unsigned>(size));
                int p2 = static_cast<int>(random() % static_cast<unsigned>(size));
                list.Swap(p1, p2);
                std::swap(model.ids[static_cast<size_t>(p1)], model.ids[static_cast<size_t>(p2)]);
                std::swap(model.names[static_cast<size_t>(p1)], model.names[static_cast<size_t>(p2)]);
            }
            ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model, alphabet)) << "step " << step;
        }
    }
}

TEST(UtilValuesChildListTest, ManyNamesakesAreFoundAndRankedDirectly) {
    UtilValuesChildList list;
    const int n = 100000;
    for (int i = 0; i < n; ++i) list.Insert(-1, i + 1, "e");
    // Moves each "e" up by one, so the child with id i now sits at position i.
    list.Insert(0, n + 1, "head");
    EXPECT_EQ(list.FindNth("e", 0), 1);
    EXPECT_EQ(list.FindNth("e", n - 1), n);
    EXPECT_EQ(list.FindNth("e", n), -1);
    EXPECT_EQ(list.RankAt(n), n - 1);
    EXPECT_EQ(list.IndexOf(n), n);
    // The lookup before left the hint at n, far from position 1, so this id is found by the scan.
    EXPECT_EQ(list.IndexOf(1), 1);
    // Removing from the back spares each step the shift of later positions; the "e" group ends
    // empty and only the head remains.
    for (int i = n; i >= 1; --i) list.RemoveAt(i);
    EXPECT_EQ(list.Size(), 1);
    EXPECT_EQ(list.FindNth("e", 0), -1);
    EXPECT_EQ(list.FindNth("head", 0), 0);
}

}  // namespace
