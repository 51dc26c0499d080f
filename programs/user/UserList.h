#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/values/UtilValues.h"

// The user list of tarq.user: the children of "/userList" in a settings tree, in any name, each
// with the texts "name" and "password". A child lacking either matches nothing.
//
// A "password" text is either the plain password or a salted hash in the Unix crypt form: "$y$"
// (yescrypt) or "$6$" (SHA-512-crypt), checked with crypt_r. Plain passwords and crypt forms are
// compared in constant time for a given length, so the time of a refusal tells nothing of how
// much of the password was right. Names compare exactly (byte for byte, case-sensitive).
//
// Find keeps what it read of the list: an index by name, in list order, made again whenever the
// tree is another one or has changed (its revision, UtilValues::GetRevision), and at every call
// for a tree whose changes are not counted. So a change of the list counts from the next call,
// while an unchanged list costs one hash look-up and one password check per namesake instead of
// a pass over the list. The caller holds the tree's lock and serialises the calls; a crypt form
// costs its hash rounds. A name without entry costs the same: its password is run through crypt
// under the list's first crypt form (its method, cost and salt) and the result let go, so that
// the time of a refusal does not tell whether the name exists.
class UserList {
public:
    // The node id of the first child whose name equals name and whose password matches; -1
    // when none does (or there is no list).
    int Find(const UtilValues& tree, const std::string& name, const std::string& password);
    // The names of the children whose password is held in the plain (not a crypt form), in list
    // order.
    static std::vector<std::string> PlainEntries(const UtilValues& tree);

    // Whether the stored password text holds a crypt form ("$y$" or "$6$").
    static bool IsCryptForm(const std::string& stored);
    // Whether the given password matches the stored text (plain or crypt form).
    static bool PasswordMatches(const std::string& stored, const std::string& given);
    // Equality of two byte strings in a time that depends on their lengths only.
    static bool ConstantTimeEquals(const std::string& a, const std::string& b);

private:
    struct Entry {
        int id;
        std::string password;
    };

    // Reads the list's entries with both texts into the index.
    void Read(const UtilValues& tree);

    uint64_t m_revision = 0;
    // The first crypt form of the list; empty when every password is held in the plain.
    std::string m_dummyForm;
    std::unordered_map<std::string, std::vector<Entry>> m_byName;
};
