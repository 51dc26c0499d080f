#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The ordered children of a tree node: an id and a name per position. Names need not be
// unique; ids are unique in a tree but may repeat in a list used on its own.
//
// Cost: appending and removing the last child are amortised O(1); inserting or removing
// elsewhere, and swapping two children of different names, are O(n). Above a few
// children a name index (name -> ascending positions) makes the n-th child of a name and
// a child's rank among its namesakes O(1) and O(log n); looking a child's position up
// by id is O(1) for the position last found, its neighbours and the last child, O(n)
// otherwise. Reads change nothing but a relaxed position hint, so concurrent readers are
// safe; writers need exclusive access.
class UtilValuesChildList {
public:
    UtilValuesChildList();
    UtilValuesChildList(const UtilValuesChildList&) = delete;
    UtilValuesChildList& operator=(const UtilValuesChildList&) = delete;
    ~UtilValuesChildList();

    int Size() const { return static_cast<int>(m_ids.size()); }
    // The id at the position; -1 outside 0 .. Size() - 1.
    int IdAt(int position) const;
    // The name at the position; null outside.
    const std::string* NameAt(int position) const;
    // Inserts before the position when 0 <= position < Size(), otherwise appends.
    void Insert(int position, int id, std::string_view name);
    // Removes the child at a position in 0 .. Size() - 1.
    void RemoveAt(int position);
    // Swaps the children at two positions in 0 .. Size() - 1.
    void Swap(int position1, int position2);
    void Clear();

    // The first position holding the id; -1 when none does.
    int IndexOf(int id) const;
    // The position of the (n+1)-th child called name; -1 when there are fewer (or n < 0).
    int FindNth(std::string_view name, int n) const;
    // How many children before the position bear the same name as the one at it.
    int RankAt(int position) const;

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct Index {
        std::unordered_map<std::string, std::vector<int>, TextHash, std::equal_to<>> positions;
        std::unordered_map<int, int> idCount;
        int repeatedIds = 0;  // occurrences beyond the first of an id
    };

    static constexpr int kIndexFrom = 8;

    void BuildIndex();
    void IndexAdd(int id, const std::string& name, int position);
    void IndexRemoveId(int id);
    // Adds delta to every indexed position at or after from.
    void ShiftPositions(int from, int delta);
    std::vector<int>* GroupOf(std::string_view name) const;

    std::vector<int> m_ids;
    std::vector<std::string> m_names;
    std::unique_ptr<Index> m_index;
    mutable std::atomic<int> m_hint{0};
};
